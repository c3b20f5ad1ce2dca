#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// What several sources ask, and say in their errors, about the files they read.

namespace zarvick {

/// Whether a stored path begins with the directory's text and a "/". A directory is not within itself.
bool path_is_within(std::string_view path, std::string_view directory);

/// The paths, in order, that lie within one of the roots and are not excluded.
std::vector<std::string> paths_within_roots(std::span<const std::string> paths, std::span<const std::string> roots,
                                            const std::set<std::string, std::less<>>& excluded);

/// Follows links; absent when the file cannot be examined or is dated before the epoch.
std::optional<int64_t> file_modified_ms(std::string_view path);

template <class T>
Result<T> jsonl_line_error(Result<T> parsed, std::string_view path, uint64_t line_number) {
  return with_context(std::move(parsed), "{}: line {} is not valid JSON", path, line_number);
}

}  // namespace zarvick
