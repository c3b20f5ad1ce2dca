#include "sweep/destination_counts.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/number.h"
#include "base/text.h"
#include "sweep/field_hash.h"

namespace zarvick {
namespace {

constexpr std::string_view VERSION_TAG = "v5";
constexpr uint64_t SESSION_KEY_BASIS = 0xa85d7be4322c90d1;
constexpr size_t KEY_DIGITS = 16;

std::optional<RowCounts> parse_row_counts(std::string_view text) {
  RowCounts counts{};
  for (auto& count : counts) {
    const size_t dot = text.find('.');
    const bool is_last = &count == &counts.back();
    const auto number = parse_integer<uint64_t>(text.substr(0, dot));
    if (!number || is_last != (dot == std::string_view::npos)) return std::nullopt;
    count = *number;
    if (!is_last) text.remove_prefix(dot + 1);
  }
  return counts;
}

bool add_entry(DestinationCounts& counts, std::string_view entry) {
  const auto halves = split_once(entry, "=");
  if (!halves || halves->first.size() > KEY_DIGITS) return false;
  const auto key = parse_integer<uint64_t>(halves->first, 16);
  const auto rows = parse_row_counts(halves->second);
  if (!key || !rows) return false;
  counts.insert_or_assign(counts.end(), *key, *rows);
  return true;
}

}  // namespace

uint64_t destination_session_key(SessionKey session) {
  return hash_fields(SESSION_KEY_BASIS, {session.source, session.session_id});
}

std::string destination_counts_text(const DestinationCounts& counts) {
  std::string text = fmt::format("{} n{}", VERSION_TAG, counts.size());
  for (const auto& [key, rows] : counts) {
    fmt::format_to(std::back_inserter(text), " {:016x}={}", key, fmt::join(rows, "."));
  }
  return text;
}

std::optional<DestinationCounts> parse_destination_generation(std::string_view text) {
  const auto tokens = split(text, " ");
  if (tokens.size() < 2 || tokens[0] != VERSION_TAG || !tokens[1].starts_with('n')) return std::nullopt;
  DestinationCounts counts;
  for (size_t index = 2; index < tokens.size(); ++index) {
    if (!add_entry(counts, tokens[index])) return std::nullopt;
  }
  if (parse_integer<size_t>(tokens[1].substr(1)) != counts.size()) return std::nullopt;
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
