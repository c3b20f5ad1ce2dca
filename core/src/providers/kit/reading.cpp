/*
 * Reads an assistant's files, whole or in windows, once the path has been found to lie inside the
 * source's roots. The free functions check the root and return contents in one call. `ShallowFile`
 * keeps one open file for catalog reads, and its window methods go through `read`, so their bytes
 * reach the run's counters.
 */
#include "providers/kit/reading.h"

#include <algorithm>

#include "base/number.h"
#include "base/output.h"
#include "base/text.h"
#include "transcript/locator.h"
#include "transcript/read.h"

namespace zarvick::kit {
namespace {

constexpr uint64_t HEAD_STEP_BYTES = 8192;

}  // namespace

void report_unreadable(std::string_view source, std::string_view path, const Error& error) {
  print_warning("zarvick: [{}] could not read {}: {}", source, utf8_lossy(path), error);
}

Result<void> ensure_rooted(const ProviderRoots& roots, std::string_view source, std::string_view path) {
  return ensure_locator_in_provider_root({.source = source}, path, roots);
}

Result<std::string> read_rooted_file(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                     std::optional<uint64_t> limit) {
  TRY(ensure_rooted(roots, source, path));
  return limit ? read_file(path, *limit) : read_bounded_transcript(path);
}

Result<std::optional<std::string>> read_bounded_file(const ProviderRoots& roots, std::string_view source,
                                                     std::string_view path, uint64_t limit) {
  TRY(ensure_rooted(roots, source, path));
  const auto file = TRY(File::open(path));
  if (file.status_at_open().size > limit) return std::nullopt;
  // With a limit of 100 this asks for 101 bytes, so a file that has since grown to 150 returns 101
  // and is refused, not cut short.
  auto bytes = TRY(file.read(0, limit + 1));
  if (bytes.size() > limit) return std::nullopt;  // It has grown meanwhile.
  return bytes;
}

Result<ShallowFile> ShallowFile::open(const ProviderContext& context, std::string_view source, std::string_view path) {
  TRY(ensure_rooted(context.roots, source, path));
  auto file = TRY(File::open(path));
  ++context.counters.files_opened;
  return ShallowFile(std::move(file), context.counters);
}

Result<std::string> ShallowFile::read(uint64_t offset, uint64_t limit) const {
  auto bytes = TRY(file_.read(offset, limit));
  counters_.bytes_read += bytes.size();
  return bytes;
}

Result<std::string> ShallowFile::head_with_opening_record() const {
  auto bytes = TRY(head());
  // Each round searches only the bytes just added; `searched` is also the offset of the next read.
  for (size_t searched = 0; bytes.find('\n', searched) == std::string::npos && bytes.size() < OPENING_RECORD_BYTES;) {
    searched = bytes.size();
    bytes += TRY(read(searched, std::min(HEAD_STEP_BYTES, OPENING_RECORD_BYTES - searched)));
    // An empty read is the end of the file; without this, a file with no line feed would loop
    // forever.
    if (bytes.size() == searched) break;
  }
  return bytes;
}

Result<std::string> ShallowFile::lines_after(std::string_view head) const {
  if (size() <= head.size()) return std::string();
  // With a head of 65,536 bytes, a file of 100,000 is read from 65,536 and one of 200,000 from
  // 134,464.
  const uint64_t start = std::max<uint64_t>(head.size(), saturating_sub(size(), WINDOW_BYTES));
  auto window = TRY(read(start, WINDOW_BYTES));
  // Only here is the window known to begin with a whole line.
  if (start == head.size() && head.ends_with('\n')) return window;
  return std::string(after_first_line(window));
}

Result<std::string> ShallowFile::last_lines() const {
  // This also keeps the offset below from wrapping: the smallest size that passes, 65,537, gives
  // 0.
  if (!exceeds_head()) return std::string();
  // One byte more, so that a line that begins exactly with the window is kept.
  const auto window = TRY(read(size() - WINDOW_BYTES - 1, WINDOW_BYTES + 1));
  return std::string(after_first_line(window));
}

}  // namespace zarvick::kit
