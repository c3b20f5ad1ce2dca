/*
 * Cuts a JSON value down by recursion: strings and keys to a fixed number of leading characters,
 * arrays and objects to their first `max_entries` entries at every level, while other values stay
 * whole.
 */
#include "json/truncate.h"

#include <algorithm>

#include "base/text.h"
#include "json/parse.h"
#include "json/write.h"

namespace zarvick::json {
namespace {

template <class Entry>
std::span<const Entry> at_most(std::span<const Entry> entries, size_t count) {
  // Clamped, because `first` with a count beyond the span's size is undefined.
  return entries.first(std::min(entries.size(), count));
}

}  // namespace

Value truncate_json_strings(const Value& value, size_t max_entries) {
  if (const auto text = value.string()) return first_chars(*text, TRUNCATED_STRING_CHARS);
  if (value.is_array()) {
    Array items;
    // The limit holds per container, not in total: with 2, [[1,2,3],[4],[5]] becomes [[1,2],[4]].
    for (const Value& item : at_most(value.items(), max_entries)) {
      items.push_back(truncate_json_strings(item, max_entries));
    }
    return items;
  }
  if (value.is_object()) {
    std::vector<Member> members;
    for (const auto& [key, member] : at_most(value.members(), max_entries)) {
      members.push_back(
          {std::string(first_chars(key, TRUNCATED_STRING_CHARS)), truncate_json_strings(member, max_entries)});
    }
    return Object(std::move(members));
  }
  return value;
}

std::optional<std::string> truncate_json_text(std::string_view text, size_t max_entries) {
  const Result<Value> value = parse(text);
  if (!value) return std::nullopt;
  return to_text(truncate_json_strings(*value, max_entries));
}

}  // namespace zarvick::json
