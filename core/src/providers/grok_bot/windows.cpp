/*
 * Reads the two ends of a replica, so that its version, its times and a change stamp can be had
 * without loading a large file. `read` fills the head and, for a longer file, the tail; the other
 * methods search those bytes. Times come from a complete entry where one is found, and otherwise
 * from the nearest raw key.
 */
#include "providers/grok_bot/windows.h"

#include <algorithm>

#include "base/number.h"
#include "json/parse.h"
#include "providers/grok_bot/format.h"
#include "providers/kit/reading.h"

namespace zarvick::grok_bot {
namespace {

constexpr uint64_t HEAD_BYTES = 8192;
constexpr uint64_t TAIL_BYTES = 32'768;
constexpr size_t NONE = std::string_view::npos;

/// The digits after the first colon from `position` on, which may be `NONE`.
std::optional<int64_t> number_after_colon(std::string_view bytes, size_t position) {
  // A search from `NONE` finds nothing, so a missing key needs no check in the callers.
  const size_t colon = bytes.find(':', position);
  if (colon == NONE) return std::nullopt;
  const size_t start = bytes.find_first_not_of(" \t\r\n", colon + 1);
  if (start == NONE) return std::nullopt;
  const auto rest = bytes.substr(start);
  // The digits end at the first other character: `: 1700,` gives 1700. A quoted number yields no
  // digits.
  return parse_integer<int64_t>(rest.substr(0, rest.find_first_not_of("0123456789")));
}

std::optional<int64_t> first_key_number(std::string_view bytes, std::string_view quoted_key) {
  return number_after_colon(bytes, bytes.find(quoted_key));
}

std::optional<int64_t> last_key_number(std::string_view bytes, std::string_view quoted_key) {
  return number_after_colon(bytes, bytes.rfind(quoted_key));
}

/// The absent value when no entry lies wholly in the bytes.
json::Value last_complete_entry(std::string_view bytes) {
  // Goes backwards from the last brace. An inner object, such as a call's turn, usually lacks the
  // three fields, so the search moves out to the entry around it.
  for (size_t start = bytes.rfind('{'); start != NONE; start = bytes.substr(0, start).rfind('{')) {
    auto entry = json::parse_leading_value(bytes.substr(start));
    if (entry["kind"].is_string() && entry["id"].is_string() && entry["timestampMs"].integer()) return entry;
  }
  return json::Value::absent();
}

/// The time of the first entry that lies wholly in the bytes and that reading the replica keeps.
std::optional<int64_t> first_kept_entry_time(std::string_view bytes) {
  const size_t entries = bytes.find(R"("entries")");
  if (entries == NONE) return std::nullopt;
  // Starts behind the "entries" key to pass over the outer objects. A record cut off by the end of
  // the bytes does not parse, and the search goes on at the next brace.
  for (size_t start = bytes.find('{', entries); start != NONE; start = bytes.find('{', start + 1)) {
    const auto record = json::parse_leading_value(bytes.substr(start));
    if (const auto entry = kept_entry(record)) return entry->time_ms;
  }
  return std::nullopt;
}

}  // namespace

Result<ReplicaWindows> ReplicaWindows::read(const ProviderRoots& roots, std::string_view path) {
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  const auto file = TRY(File::open(path));
  const uint64_t size = file.status_at_open().size;
  ReplicaWindows windows;
  windows.head_ = TRY(file.read(0, HEAD_BYTES));
  if (size > HEAD_BYTES) {
    // The tail never overlaps the head. A file of 10,000 bytes gives a tail from 8,192, and one of
    // 100,000 a tail from 67,232, with the middle left unread.
    windows.tail_ = TRY(file.read(std::max(HEAD_BYTES, saturating_sub(size, TAIL_BYTES)), TAIL_BYTES));
  }
  return windows;
}

std::optional<int64_t> ReplicaWindows::schema_version() const { return last_key_number(head_, R"("schemaVersion")"); }

std::optional<int64_t> ReplicaWindows::first_activity_ms() const {
  return first_present(first_kept_entry_time(head_), first_key_number(head_, R"("timestampMs")"));
}

std::optional<int64_t> ReplicaWindows::last_activity_ms() const {
  // Searches the tail if there is one, else the head. An entry larger than the tail cannot be
  // complete in it, which is when the raw key serves.
  return first_present(entry_latest_time(last_complete_entry(late())), last_key_number(late(), R"("timestampMs")"));
}

std::string ReplicaWindows::stamp(std::string_view file_stamp) const {
  // A file stamp "a" and a saved time of 5 give "a:Some(5)"; without a readable time it is
  // "a:None".
  const auto persisted_at = last_key_number(late(), R"("persistedAt")");
  return persisted_at ? fmt::format("{}:Some({})", file_stamp, *persisted_at) : fmt::format("{}:None", file_stamp);
}

}  // namespace zarvick::grok_bot
