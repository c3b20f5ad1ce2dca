#include "sweep/destination_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "base/number.h"
#include "base/text.h"
#include "sweep/field_hash.h"

namespace zarvick {
namespace {

constexpr std::string_view VERSION_TAG = "v5";
constexpr uint64_t SESSION_KEY_BASIS = 0xa85d7be4322c90d1;
constexpr size_t KEY_DIGITS = 16;

/// Reads the number at the start of `text` and what follows it, which must be `end` or, after the last, nothing.
std::optional<uint64_t> take_number(std::string_view& text, char end, bool is_last) {
  const size_t stop = text.find(end);
  if (is_last != (stop == std::string_view::npos)) return std::nullopt;
  const auto number = parse_integer<uint64_t>(text.substr(0, stop));
  text.remove_prefix(is_last ? text.size() : stop + 1);
  return number;
}

std::optional<RowCounts> parse_row_counts(std::string_view text) {
  RowCounts counts{};
  for (auto& count : counts) {
    const auto number = take_number(text, '.', &count == &counts.back());
    if (!number) return std::nullopt;
    count = *number;
  }
  return counts;
}

bool add_entry(DestinationCounts& counts, std::string_view entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos || equals > KEY_DIGITS) return false;
  const auto key = parse_integer<uint64_t>(entry.substr(0, equals), 16);
  const auto rows = parse_row_counts(entry.substr(equals + 1));
  if (!key || !rows) return false;
  counts.insert_or_assign(counts.end(), *key, *rows);
  return true;
}

/// The text's pieces between single spaces, one at a time.
struct SpaceSeparated {
  std::optional<std::string_view> rest;

  std::optional<std::string_view> next() {
    if (!rest) return std::nullopt;
    const size_t space = rest->find(' ');
    const std::string_view token = rest->substr(0, space);
    if (space == std::string_view::npos) {
      rest.reset();
    } else {
      rest->remove_prefix(space + 1);
    }
    return token;
  }
};

/// " {key:016x}={rows joined by dots}", without `fmt`: the marker writes one for every session at each sweep.
void append_entry(std::string& text, uint64_t key, const RowCounts& rows) {
  std::array<char, KEY_DIGITS + 2 + std::tuple_size_v<RowCounts> * 21> buffer;
  char* out = buffer.data();
  *out++ = ' ';
  for (size_t digit = KEY_DIGITS; digit-- > 0;) *out++ = "0123456789abcdef"[(key >> (digit * 4)) & 0xf];
  *out++ = '=';
  for (size_t slot = 0; slot < rows.size(); ++slot) {
    if (slot != 0) *out++ = '.';
    out = std::to_chars(out, buffer.data() + buffer.size(), rows[slot]).ptr;
  }
  text.append(buffer.data(), out);
}

}  // namespace

uint64_t destination_session_key(SessionKey session) {
  return hash_fields(SESSION_KEY_BASIS, {session.source, session.session_id});
}

std::string destination_counts_text(const DestinationCounts& counts) {
  std::string text = fmt::format("{} n{}", VERSION_TAG, counts.size());
  text.reserve(text.size() + counts.size() * 40);
  for (const auto& [key, rows] : counts) append_entry(text, key, rows);
  return text;
}

std::optional<DestinationCounts> parse_destination_generation(std::string_view text) {
  SpaceSeparated tokens{text};
  const auto tag = tokens.next();
  const auto declared = tokens.next();
  if (!declared || *tag != VERSION_TAG || !declared->starts_with('n')) return std::nullopt;
  DestinationCounts counts;
  while (const auto entry = tokens.next()) {
    if (!add_entry(counts, *entry)) return std::nullopt;
  }
  if (parse_integer<size_t>(declared->substr(1)) != counts.size()) return std::nullopt;
  return counts;
}

bool row_counts_cover(const RowCounts& stored, const RowCounts& current) {
  return std::ranges::equal(stored, current, std::less_equal());
}

bool destination_generation_covers(const DestinationCounts& stored, const DestinationCounts& current) {
  return std::ranges::all_of(stored, [&](const auto& entry) {
    const auto found = current.find(entry.first);
    return found != current.end() && row_counts_cover(entry.second, found->second);
  });
}

}  // namespace zarvick
