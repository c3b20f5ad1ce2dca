#include "json/write.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/hash.h"
#include "base/number.h"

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

}  // namespace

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
