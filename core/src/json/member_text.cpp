#include "json/member_text.h"

#include "base/text.h"

namespace zarvick::json {
namespace {

/// The position of the quote that closes the string opened at `quote`; the text's end when none does.
size_t closing_quote(std::string_view text, size_t quote) {
  size_t at = quote + 1;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at < text.size() ? at : text.size();
}

}  // namespace

TextView object_member_text(std::string_view text, std::string_view key) {
  std::string_view last_string;
  std::optional<size_t> start;
  int64_t depth = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      const size_t quote = std::exchange(at, closing_quote(text, at));
      last_string = text.substr(quote + 1, at - quote - 1);
    } else if (c == '{' || c == '[') {
      // One level down, the string before an opening brace can only be its key.
      if (++depth == 2 && c == '{' && last_string == key) start = at;
    } else if (c == '}' || c == ']') {
      if (--depth == 1 && start) return text.substr(*start, at + 1 - *start);
    }
  }
  return std::nullopt;
}

}  // namespace zarvick::json
