#include "history_search/match_text.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace zarvick {
namespace {

/// A word as an FTS5 string, which the engine reads as the tokens that the word holds, one after another. The engine
/// reads the expression up to a NUL, so a NUL parts tokens as a blank does.
std::string fts_string(std::string_view word) {
  return fmt::format("\"{}\"", replace_all(replace_all(word, "\"", "\"\""), std::string_view("\0", 1), " "));
}

/// A word with trailing stars is a prefix of the word without them: "format*" finds "formatter". Stars alone are a
/// word of no token, which matches nothing.
std::string fts_term(std::string_view word) {
  const size_t stem = word.find_last_not_of('*');
  if (stem == std::string_view::npos || stem + 1 == word.size()) return fts_string(word);
  return fts_string(word.substr(0, stem + 1)) + "*";
}

bool complains_of_expression(std::string_view message) {
  return message.contains("fts5") || message.contains("malformed match") || message.contains("unterminated string") ||
         message.starts_with("no such column");
}

}  // namespace

std::optional<std::string> build_fts_match(std::span<const std::string_view> terms, bool raw) {
  if (raw) return join(terms, " ");
  std::vector<std::string> positives;
  std::string exclusions;
  for (const std::string_view term : terms) {
    if (const auto negated = non_empty(strip_prefix(term, "-")))
      exclusions += " NOT " + fts_term(*negated);
    else
      positives.push_back(fts_term(term));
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
