#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/file.h"
#include "source/connector.h"

// Reading an assistant's files. A file is opened only after it has been found to lie inside its source's roots.

namespace zarvick::kit {

/// The size of the windows that catalog reads take from either end of a file.
inline constexpr uint64_t WINDOW_BYTES = 65'536;
/// How far a catalog read goes to find the end of a file's first line.
inline constexpr uint64_t OPENING_RECORD_BYTES = 8 << 20;

/// Names on standard error, whatever the quiet flag, a file that a sweep passes over because it cannot be read, for a
/// source whose format gives no line of its own for it.
void report_unreadable(std::string_view source, std::string_view path, const Error& error);

/// Checks that `path` exists and, with every link resolved, lies under one of the plugin's configured roots.
Result<void> ensure_rooted(const ProviderRoots& roots, std::string_view source, std::string_view path);

/// Without a limit, the whole file within the bounds of `read_bounded_transcript`; else its first `limit` bytes. Ask
/// for one byte more than a bound to notice a breach of it.
Result<std::string> read_rooted_file(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                     std::optional<uint64_t> limit = std::nullopt);

/// The whole file; absent, and unread, when it has more than `limit` bytes.
Result<std::optional<std::string>> read_bounded_file(const ProviderRoots& roots, std::string_view source,
                                                     std::string_view path, uint64_t limit);

/// A file that a catalog read looks into. Opening it and every read of it are added to the run's counters.
class ShallowFile {
 public:
  static Result<ShallowFile> open(const ProviderContext& context, std::string_view source, std::string_view path);

  /// When it was opened.
  uint64_t size() const { return file_.status_at_open().size; }
  /// Whether the head is less than the whole file.
  bool exceeds_head() const { return size() > WINDOW_BYTES; }

  Result<std::string> read(uint64_t offset, uint64_t limit) const;

  /// The first window.
  Result<std::string> head() const { return read(0, WINDOW_BYTES); }
  /// The first window, grown until it holds a line feed, the whole file or `OPENING_RECORD_BYTES`.
  Result<std::string> head_with_opening_record() const;

  /// The last window, as far as it lies beyond `head`, without the rest of a line that began before it.
  Result<std::string> lines_after(std::string_view head) const;
  /// The lines that begin in the last window, which may overlap the head; none unless the file exceeds the head.
  Result<std::string> last_lines() const;

  void count_records(size_t count) const { counters_.records_inspected += count; }

 private:
  ShallowFile(File file, ProviderCounters& counters) : file_(std::move(file)), counters_(counters) {}

  File file_;
  ProviderCounters& counters_;
};

}  // namespace zarvick::kit
