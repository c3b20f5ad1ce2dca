#pragma once

#include <fmt/core.h>

#include <string_view>

// The lines the library prints. Each function adds the line feed, and a failed write is ignored.

namespace zarvick {

/// Sets `QUIET_SYNC_OUTPUT` for the rest of the process's life.
void silence_sync_output();
bool sync_output_is_quiet();

void write_output_line(std::string_view line);
void write_error_line(std::string_view line);

/// To standard output, unless quiet.
template <class... Args>
void print_progress(fmt::format_string<Args...> line, Args&&... args) {
  if (!sync_output_is_quiet()) write_output_line(fmt::format(line, std::forward<Args>(args)...));
}

/// To standard error, unless quiet.
template <class... Args>
void print_notice(fmt::format_string<Args...> line, Args&&... args) {
  if (!sync_output_is_quiet()) write_error_line(fmt::format(line, std::forward<Args>(args)...));
}

/// To standard error, always.
template <class... Args>
void print_warning(fmt::format_string<Args...> line, Args&&... args) {
  write_error_line(fmt::format(line, std::forward<Args>(args)...));
}

}  // namespace zarvick
