#include "json/member_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.h"
#include "json/parse.h"

namespace zarvick::json {
namespace {

/// The position of the quote that closes the string opened at `quote`; the text's end when none does.
size_t closing_quote(std::string_view text, size_t quote) {
  for (size_t at = quote + 1; at < text.size(); ++at) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    at = static_cast<const char*>(found) - text.data();
    // A quote after an odd number of backslashes is escaped.
    size_t backslashes = 0;
    while (at - backslashes > quote + 1 && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return text.size();
}

bool is_space(char letter) { return letter == ' ' || letter == '\n' || letter == '\r' || letter == '\t'; }

/// The bytes that begin or end a string, an object or an array.
constexpr auto OPENS_OR_CLOSES = [] {
  std::array<bool, 256> table{};
  for (const char letter : std::string_view("\"{}[]")) table[static_cast<unsigned char>(letter)] = true;
  return table;
}();

/// Walks the top level of an object, where each member's value is found without being parsed.
class MemberScanner {
 public:
  explicit MemberScanner(std::string_view text) : text_(text) {}

  /// Each member's key and the text of its value, if the text is an object whose keys differ. The values are yet to be
  /// checked: only the parse of each says that it is JSON.
  std::optional<std::vector<std::pair<std::string, std::string_view>>> members() {
    std::vector<std::pair<std::string, std::string_view>> members;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        const size_t key_start = skip_space(at_);
        at_ = end_of_string(key_start);
        const auto key = parse(text_.substr(key_start, at_ - key_start)).value_or(json::Value());
        if (!key.is_string() || !take(':')) return std::nullopt;
        const size_t value_start = skip_space(at_);
        at_ = end_of_value(value_start);
        members.emplace_back(*key.string(), text_.substr(value_start, at_ - value_start));
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    if (skip_space(at_) != text_.size()) return std::nullopt;
    std::ranges::sort(members);
    if (std::ranges::adjacent_find(members, {}, &std::pair<std::string, std::string_view>::first) != members.end()) {
      return std::nullopt;
    }
    return members;
  }

 private:
  size_t skip_space(size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  bool take(char letter) {
    const size_t at = skip_space(at_);
    if (at >= text_.size() || text_[at] != letter) return false;
    at_ = at + 1;
    return true;
  }

  /// Just past the string that begins at `at`, or the end of the text.
  size_t end_of_string(size_t at) const {
    if (at >= text_.size() || text_[at] != '"') return text_.size();
    const size_t quote = closing_quote(text_, at);
    return quote < text_.size() ? quote + 1 : text_.size();
  }

  /// Just past the value that begins at `at`: a string, an object or array with its nested ones, or a scalar.
  size_t end_of_value(size_t at) const {
    if (at >= text_.size() || text_[at] == '"') return end_of_string(at);
    if (text_[at] != '{' && text_[at] != '[') return end_of_scalar(at);
    size_t depth = 0;
    for (; at < text_.size(); ++at) {
      while (at < text_.size() && !OPENS_OR_CLOSES[static_cast<unsigned char>(text_[at])]) ++at;
      if (at == text_.size()) break;
      const char letter = text_[at];
      if (letter == '"') {
        at = end_of_string(at) - 1;
      } else if (letter == '{' || letter == '[') {
        ++depth;
      } else if (--depth == 0) {
        return at + 1;
      }
    }
    return text_.size();
  }

  size_t end_of_scalar(size_t at) const {
    while (at < text_.size() && text_[at] != ',' && text_[at] != '}' && text_[at] != ']' && !is_space(text_[at])) ++at;
    return at;
  }

  std::string_view text_;
  size_t at_ = 0;
};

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

MemberTexts object_members_text(std::string_view text) { return MemberScanner(text).members(); }

}  // namespace zarvick::json
