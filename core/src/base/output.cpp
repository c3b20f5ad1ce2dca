/*
 * Writes whole lines straight to the standard descriptors, without stdio's buffers, and holds the
 * process-wide flag that the printing templates ask before they format anything.
 */
#include "base/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zarvick {
namespace {

std::atomic<bool> QUIET_SYNC_OUTPUT = false;

/// One write for the whole line keeps the lines of several threads apart.
void write_line(int descriptor, std::string_view line) {
  const std::string text = std::string(line) + '\n';
  // A write may take only part of the text or be interrupted by a signal; the loop then goes on
  // with the rest.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t written = write(descriptor, rest.data(), rest.size());
    if (written < 0 && errno != EINTR) return;
    if (written > 0) rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void silence_sync_output() { QUIET_SYNC_OUTPUT = true; }

bool sync_output_is_quiet() { return QUIET_SYNC_OUTPUT; }

void write_output_line(std::string_view line) { write_line(STDOUT_FILENO, line); }

void write_error_line(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace zarvick
