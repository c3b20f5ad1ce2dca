#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Texts are UTF-8 and may hold NUL. A "character" is a Unicode scalar value and "white space" is Unicode's
// White_Space. Views in results point into the argument.

namespace zarvick {

/// A text that may be absent and belongs to someone else, as looking into JSON answers it.
using TextView = std::optional<std::string_view>;

inline std::optional<std::string> owned(TextView text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

/// The first of the optional values that is present.
template <class T, class... Rest>
std::optional<T> first_present(std::optional<T> first, const Rest&... rest) {
  ((first ? void() : void(first = rest)), ...);
  return first;
}

// --- Characters ---

bool is_valid_utf8(std::string_view bytes);
/// The bytes with one U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
/// Takes the first character off a non-empty text; an invalid subpart reads as U+FFFD.
char32_t pop_char(std::string_view& text);
void append_char(std::string& text, char32_t character);
size_t count_chars(std::string_view text);
std::string_view first_chars(std::string_view text, size_t count);
/// The longest prefix of at most `count` bytes that cuts no character.
std::string_view first_bytes(std::string_view text, size_t count);

bool is_white_space(char32_t character);
/// Unicode's category Cc.
bool is_control(char32_t character);
bool has_control(std::string_view text);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
/// Blank, tab, line feed, form feed or carriage return; not the vertical tab.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// Whether every byte passes `test`; true for the empty text.
constexpr bool all_bytes(std::string_view text, auto test) {
  for (const char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

/// Whether every byte is an ASCII letter, a digit or one of `others`; true for the empty text.
constexpr bool all_alphanumeric_or(std::string_view text, std::string_view others) {
  return all_bytes(text, [&](char c) { return is_ascii_alphanumeric(c) || others.contains(c); });
}

// --- Trimming ---

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim_ascii(std::string_view text);
/// Without any of the `bytes` at either end.
std::string_view trim_bytes(std::string_view text, std::string_view bytes);
inline bool is_blank(std::string_view text) { return trim_start(text).empty(); }

/// The text as it is, unless it is empty.
inline TextView non_empty(TextView text) { return text && !text->empty() ? text : std::nullopt; }
/// The text as it is, unless it is only white space.
inline TextView non_blank(TextView text) { return text && !is_blank(*text) ? text : std::nullopt; }
/// The text as it is, unless it is not UTF-8.
inline TextView if_valid_utf8(TextView text) { return text && is_valid_utf8(*text) ? text : std::nullopt; }
/// The trimmed text, unless nothing is left of it.
inline TextView trimmed_non_empty(TextView text) { return text ? non_empty(trim(*text)) : std::nullopt; }

/// Appends the trimmed text unless it is absent, blank or in the list already.
void push_distinct_trimmed(std::vector<std::string>& list, TextView text);

// --- Case ---

/// Lower case by the full Unicode rules, final sigma included.
std::string to_lower(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// --- Splitting and joining ---

/// What follows `prefix` (precedes `suffix`), when the text has it.
TextView strip_prefix(std::string_view text, std::string_view prefix);
TextView strip_suffix(std::string_view text, std::string_view suffix);

/// What stands before and after the first (last) `separator`.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator);
std::optional<std::pair<std::string_view, std::string_view>> rsplit_once(std::string_view text,
                                                                         std::string_view separator);
/// Every piece, empty ones too; `separator` must not be empty.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
/// The lines without their "\n" or "\r\n"; a final line break starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);
/// The runs between white space.
std::vector<std::string_view> split_words(std::string_view text);

/// The bytes before the first line feed; all of them when there is no line feed.
std::string_view first_line(std::string_view bytes);
/// The bytes up to and including the last line feed; none when there is no line feed.
std::string_view complete_lines(std::string_view bytes);
/// The bytes after the last line feed; all of them when there is no line feed.
std::string_view unterminated_tail(std::string_view bytes);
/// The bytes after the first line feed; none when there is no line feed.
std::string_view after_first_line(std::string_view bytes);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

template <class Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& text : texts) joined.append(std::exchange(before, separator)).append(text);
  return joined;
}

/// Whether an array or list holds `value`.
template <class List, class T>
constexpr bool contains(const List& list, const T& value) {
  for (const auto& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

constexpr bool is_one_of(TextView text, std::initializer_list<std::string_view> choices) {
  return text && contains(choices, *text);
}

}  // namespace zarvick
