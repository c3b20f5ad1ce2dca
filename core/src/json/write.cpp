#include "json/write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"

namespace zarvick::json {
namespace {

/// For each byte, the letter after the backslash that escapes it; 0 for a byte that stands as it is.
constexpr auto ESCAPES = [] {
  std::array<char, 256> escapes{};
  for (size_t control = 0; control < 0x20; ++control) escapes[control] = 'u';
  constexpr std::string_view BYTES = "\"\\\b\t\n\f\r";
  constexpr std::string_view LETTERS = "\"\\btnfr";
  for (size_t index = 0; index < BYTES.size(); ++index) escapes[static_cast<size_t>(BYTES[index])] = LETTERS[index];
  return escapes;
}();

template <class... Args>
std::string to_chars(Args... args) {
  char buffer[48];
  return {buffer, std::to_chars(buffer, buffer + sizeof buffer, args...).ptr};
}

void append_double(std::string& out, double value) {
  const double magnitude = std::abs(value);
  if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    const std::string plain = to_chars(value, std::chars_format::fixed);
    out += plain;
    if (!plain.contains('.')) out += ".0";
    return;
  }
  // The exponent has neither a plus sign nor leading zeros.
  const std::string scientific = to_chars(value, std::chars_format::scientific);
  const size_t exponent = scientific.find('e') + 1;
  out.append(scientific, 0, exponent) += to_chars(parse_integer<int>(scientific.substr(exponent)).value_or(0));
}

/// The depth of the pretty form; absent in the compact one.
using Depth = std::optional<size_t>;

void break_line(std::string& out, Depth depth) {
  if (depth) out.append("\n").append(*depth * 2, ' ');
}

void append_entry(std::string& out, const Value& value, Depth depth);

void append_entry(std::string& out, const Member& member, Depth depth) {
  append_string(out, member.key);
  out += depth ? ": " : ":";
  append_entry(out, member.value, depth);
}

template <class Entry>
void append_container(std::string& out, std::span<const Entry> entries, std::string_view brackets, Depth depth) {
  const Depth inner = depth ? Depth(*depth + 1) : std::nullopt;
  out += brackets.front();
  for (const Entry& entry : entries) {
    if (&entry != entries.data()) out += ',';
    break_line(out, inner);
    append_entry(out, entry, inner);
  }
  if (!entries.empty()) break_line(out, depth);
  out += brackets.back();
}

void append_entry(std::string& out, const Value& value, Depth depth) {
  switch (value.type()) {
    case Value::Type::Absent:
    case Value::Type::Null:
      out += "null";
      return;
    case Value::Type::Bool:
      out += value.is_true() ? "true" : "false";
      return;
    case Value::Type::Unsigned:
      out += to_chars(*value.unsigned_integer());
      return;
    case Value::Type::Negative:
      out += to_chars(*value.integer());
      return;
    case Value::Type::Double:
      return append_double(out, *value.number());
    case Value::Type::String:
      return append_string(out, *value.string());
    case Value::Type::Array:
      return append_container(out, value.items(), "[]", depth);
    case Value::Type::Object:
      return append_container(out, value.members(), "{}", depth);
  }
}

/// The letters that follow a backslash in what `append_string` writes, but for "u".
constexpr std::string_view SHORT_ESCAPES = "\"\\btnfr";

bool is_lower_hex(char letter) { return (letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'f'); }

int lower_hex_value(char letter) { return letter <= '9' ? letter - '0' : letter - 'a' + 10; }

/// The byte that a checked escape stands for, from the text after its backslash.
char escaped_byte(std::string_view escape) {
  const char letter = escape.front();
  if (letter == 'u') return static_cast<char>(lower_hex_value(escape[3]) * 16 + lower_hex_value(escape[4]));
  constexpr std::string_view BYTES = "\"\\\b\t\n\f\r";
  return BYTES[SHORT_ESCAPES.find(letter)];
}

/// The text of a checked string, between its quotes, with its escapes undone.
std::string unescaped(std::string_view inside) {
  std::string text;
  for (size_t at = 0; at < inside.size(); ++at) {
    if (inside[at] != '\\') {
      text += inside[at];
      continue;
    }
    text += escaped_byte(inside.substr(at + 1));
    at += inside[at + 1] == 'u' ? 5 : 1;
  }
  return text;
}

/// Reads a text as `to_pretty_text` writes a value, and fails at the first byte where it does not.
class PrettyTextCheck {
 public:
  explicit PrettyTextCheck(std::string_view text) : text_(text) {}

  bool whole(size_t depth) { return value(depth) && at_ == text_.size(); }

 private:
  /// Short of the parser's limit, which a deeper text would be read against.
  static constexpr size_t MAX_NESTING = 100;

  bool take(std::string_view expected) {
    if (!text_.substr(at_).starts_with(expected)) return false;
    at_ += expected.size();
    return true;
  }

  bool take_line_break(size_t depth) {
    if (!take("\n")) return false;
    const size_t indent = depth * 2;
    if (text_.size() - at_ < indent || text_.find_first_not_of(' ', at_) != at_ + indent) return false;
    at_ += indent;
    return true;
  }

  bool value(size_t depth) {
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '"':
        return string().has_value();
      case '{':
        return container(depth, '}', true);
      case '[':
        return container(depth, ']', false);
      case 't':
        return take("true");
      case 'f':
        return take("false");
      case 'n':
        return take("null");
      default:
        return integer();
    }
  }

  /// What stands between the quotes.
  std::optional<std::string_view> string() {
    const size_t start = ++at_;
    while (true) {
      const size_t stop = next_quote_or_backslash();
      if (stop == text_.size() || !is_written_as_is(text_.substr(at_, stop - at_))) return std::nullopt;
      at_ = stop + 1;
      if (text_[stop] == '"') return text_.substr(start, stop - start);
      if (!escape()) return std::nullopt;
    }
  }

  /// Two scans with `memchr` cost far less than one that tests every byte against both.
  size_t next_quote_or_backslash() const {
    const char* data = text_.data();
    const void* quote = std::memchr(data + at_, '"', text_.size() - at_);
    if (!quote) return text_.size();
    const size_t stop = static_cast<const char*>(quote) - data;
    const void* backslash = std::memchr(data + at_, '\\', stop - at_);
    return backslash ? static_cast<const char*>(backslash) - data : stop;
  }

  /// Past the backslash: only the escapes that `append_string` writes.
  bool escape() {
    if (at_ == text_.size()) return false;
    const char letter = text_[at_];
    if (SHORT_ESCAPES.contains(letter)) {
      ++at_;
      return true;
    }
    const std::string_view code = text_.substr(at_, 5);
    if (letter != 'u' || code.size() < 5 || !code.starts_with("u00") || !is_lower_hex(code[3]) ||
        !is_lower_hex(code[4]) || code[3] > '1') {
      return false;
    }
    // A control that has a short escape is written with it.
    const char byte = escaped_byte(code);
    if (ESCAPES[static_cast<unsigned char>(byte)] != 'u') return false;
    at_ += 5;
    return true;
  }

  /// An unsigned or a negative integer, as a double would be written otherwise.
  bool integer() {
    const size_t start = at_;
    const bool negative = take("-");
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const size_t count = at_ - digits;
    if (count == 0 || (text_[digits] == '0' && (count > 1 || negative))) return false;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    const auto reads_whole = [&](auto number) {
      const auto [end, error] = std::from_chars(first, last, number);
      return error == std::errc() && end == last;
    };
    return negative ? reads_whole(int64_t{0}) : reads_whole(uint64_t{0});
  }

  /// An object's keys in byte order, each once.
  static bool follows(std::string_view previous, std::string_view key) {
    if (!previous.contains('\\') && !key.contains('\\')) return previous < key;
    return unescaped(previous) < unescaped(key);
  }

  bool container(size_t depth, char closing, bool keyed) {
    ++at_;
    if (take(std::string_view(&closing, 1))) return true;
    if (++nesting_ > MAX_NESTING) return false;
    std::optional<std::string_view> previous;
    do {
      if (!take_line_break(depth + 1)) return false;
      if (keyed) {
        if (at_ == text_.size() || text_[at_] != '"') return false;
        const auto key = string();
        if (!key || (previous && !follows(*previous, *key)) || !take(": ")) return false;
        previous = key;
      }
      if (!value(depth + 1)) return false;
    } while (take(","));
    --nesting_;
    return take_line_break(depth) && take(std::string_view(&closing, 1));
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t nesting_ = 0;
};

}  // namespace

bool is_written_as_is(std::string_view plain) {
  // Thirty-two bytes at a time while they are printable ASCII: a word holds a byte under 0x20 or over 0x7f only where
  // subtracting 0x20 from each of its bytes, or the word itself, sets a high bit.
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGH_BITS = 0x8080808080808080;
  size_t at = 0;
  for (; at + 4 * sizeof(uint64_t) <= plain.size(); at += 4 * sizeof(uint64_t)) {
    uint64_t words[4];
    std::memcpy(words, plain.data() + at, sizeof words);
    uint64_t marks = 0;
    for (const uint64_t word : words) marks |= (word - 0x20 * ONES) | word;
    if ((marks & HIGH_BITS) != 0) break;
  }
  const std::string_view rest = plain.substr(at);
  return std::ranges::none_of(rest, [](char letter) { return static_cast<unsigned char>(letter) < 0x20; }) &&
         is_valid_utf8(rest);
}

bool is_pretty_text(std::string_view text, size_t depth) { return PrettyTextCheck(text).whole(depth); }

void append_string(std::string& out, std::string_view text) {
  out += '"';
  size_t written = 0;
  for (size_t index = 0; index < text.size(); ++index) {
    const char letter = ESCAPES[static_cast<unsigned char>(text[index])];
    if (letter == 0) continue;
    out.append(text, written, index - written);
    out += {'\\', letter};
    if (letter == 'u') out.append("00") += hex_encode(text.substr(index, 1));
    written = index + 1;
  }
  out.append(text, written) += '"';
}

void append_value(std::string& out, const Value& value) { append_entry(out, value, std::nullopt); }

std::string to_text(const Value& value) {
  std::string text;
  append_value(text, value);
  return text;
}

std::string to_pretty_text(const Value& value) { return to_pretty_text(value, 0); }

std::string to_pretty_text(const Value& value, size_t depth) {
  std::string text;
  append_entry(text, value, depth);
  return text;
}

std::string fingerprint(const Value& value) { return "sha256:" + sha256_hex(to_text(value)); }

}  // namespace zarvick::json
