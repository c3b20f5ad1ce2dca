#include "history_search/match_text.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace zarvick {
namespace {

bool is_fts_syntax(std::string_view term) {
  const bool is_phrase = term.starts_with('"') && term.ends_with('"');
  return is_one_of(term, {"OR", "AND", "NOT"}) || term.ends_with('*') || is_phrase;
}

std::string fts_string(std::string_view term) { return fmt::format("\"{}\"", replace_all(term, "\"", "\"\"")); }

bool complains_of_expression(std::string_view message) {
  return message.contains("fts5") || message.contains("malformed match") || message.contains("unterminated string") ||
         message.starts_with("no such column");
}

}  // namespace

std::optional<std::string> build_fts_match(std::span<const std::string_view> terms, bool raw) {
  if (raw || std::ranges::any_of(terms, is_fts_syntax)) return join(terms, " ");
  std::vector<std::string> positives;
  std::string exclusions;
  for (const std::string_view term : terms) {
    if (const auto negated = non_empty(strip_prefix(term, "-")))
      exclusions += " NOT " + fts_string(*negated);
    else
      positives.push_back(fts_string(term));
  }
  if (positives.empty()) return std::nullopt;
  return join(positives, " ") + exclusions;
}

bool may_hold_prefix(std::string_view expression) { return expression.contains('*'); }

Error check_raw_fts_query(Error error) {
  if (error.sqlite_code() == 0 || !complains_of_expression(ascii_lower(error.message()))) return error;
  return Error(
      "Invalid raw FTS5 MATCH expression. Quote literal terms (for example, \"parity-check\") or remove --fts to use "
      "the default search.");
}

}  // namespace zarvick
