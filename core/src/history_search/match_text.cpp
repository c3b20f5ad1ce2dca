#include "history_search/match_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"

namespace zarvick {
namespace {

bool is_operator_or_prefix(std::string_view term) {
  return is_one_of(term, {"OR", "AND", "NOT"}) || term.ends_with('*');
}

bool is_quoted(std::string_view term) { return term.starts_with('"') && term.ends_with('"'); }

/// A negative term: a dash and the text that must not occur.
std::optional<std::string_view> negated(std::string_view term) { return non_empty(strip_prefix(term, "-")); }

/// A term that makes the whole query an FTS5 expression: an operator, a prefix, or a quoted phrase that is no
/// negative term.
bool is_fts_syntax(std::string_view term) { return is_operator_or_prefix(term) || (!negated(term) && is_quoted(term)); }

/// A term as an FTS5 string, which the engine reads as the tokens that the term holds, one after another. A quote is
/// doubled, and every other character stands as it is, a NUL too: the engine reads the expression only up to a NUL, so
/// it refuses the string as unterminated.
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
    if (const auto excluded = negated(term))
      exclusions += " NOT " + fts_string(*excluded);
    else
      positives.push_back(fts_string(term));
  }
  // No text stands in for "nothing": a phrase of words that no row holds is one that a row may come to hold.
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
