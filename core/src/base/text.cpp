/*
 * Trims, splits and recases texts, mostly without copying: the pieces are views, so the caller's
 * bytes must outlive them. `split_once` and `rsplit_once` share `split_at`; `split` and
 * `split_lines` loop over `split_once`, and `replace_all` joins what `split` yields. White space
 * is Unicode's in `trim` and `split_words` but ASCII's in `trim_ascii`.
 */
#include "base/text.h"

#include <algorithm>

namespace zarvick {
namespace {

// Bytes from 0x80 up pass through unchanged, so mapping a UTF-8 text byte by byte cannot break a
// character.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string map_bytes(std::string_view text, char (*map)(char)) {
  std::string mapped(text);
  for (char& c : mapped) c = map(c);
  return mapped;
}

std::optional<std::pair<std::string_view, std::string_view>> split_at(std::string_view text, size_t position,
                                                                      size_t length) {
  // Callers hand over the result of find or rfind unchecked; npos means that the separator is
  // absent.
  if (position == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, position), text.substr(position + length));
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
  const size_t first = text.find_first_not_of(bytes);
  if (first == std::string_view::npos) return {};
  // A byte to keep exists by now, so the backward search succeeds too. For "--ab-" without "-",
  // first is 2 and the last kept byte is 3, which gives 3 + 1 - 2 = 2 bytes, "ab".
  return text.substr(first, text.find_last_not_of(bytes) + 1 - first);
}

void push_distinct_trimmed(std::vector<std::string>& list, TextView text) {
  const TextView entry = trimmed_non_empty(text);
  // The comparison is exact, so entries that differ only in case are both kept.
  if (entry && !contains(list, *entry)) list.emplace_back(*entry);
}

std::string ascii_lower(std::string_view text) { return map_bytes(text, lower); }

std::string ascii_upper(std::string_view text) { return map_bytes(text, upper); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Passing both ends makes texts of different lengths unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

TextView strip_prefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

TextView strip_suffix(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator) {
  return split_at(text, text.find(separator), separator.size());
}

std::optional<std::pair<std::string_view, std::string_view>> rsplit_once(std::string_view text,
                                                                         std::string_view separator) {
  return split_at(text, text.rfind(separator), separator.size());
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  // "a,,b" yields "a", "" and "b", and an empty text yields one empty piece. An empty separator
  // would be found at 0 each time and the loop would not end.
  while (const auto parts = split_once(text, separator)) {
    pieces.push_back(parts->first);
    text = parts->second;
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (const auto parts = split_once(text, "\n")) {
    // One "\r" at most comes off, and only before a "\n": "a\r\nb\r" gives "a" and "b\r".
    lines.push_back(strip_suffix(parts->first, "\r").value_or(parts->first));
    text = parts->second;
  }
  if (!text.empty()) lines.push_back(text);
  return lines;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = trim_start(text)).empty()) {
    std::string_view after = text;
    // `after` trails `rest` by one character, so it stops in front of the white space that ended
    // the word. For "ab c" it ends as " c", and the word is the first 4 - 2 = 2 bytes.
    for (std::string_view rest = text; !rest.empty() && !is_white_space(pop_char(rest));) after = rest;
    words.push_back(text.substr(0, text.size() - after.size()));
    text = after;
  }
  return words;
}

std::string_view first_line(std::string_view bytes) { return bytes.substr(0, bytes.find('\n')); }

std::string_view complete_lines(std::string_view bytes) {
  const size_t end = bytes.rfind('\n');
  return bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::string_view unterminated_tail(std::string_view bytes) { return bytes.substr(complete_lines(bytes).size()); }

std::string_view after_first_line(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  return bytes.substr(end == std::string_view::npos ? bytes.size() : end + 1);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // Inserted text is not searched again, so `to` may contain `from`. `from` must not be empty, as
  // `split` requires.
  return join(split(text, from), to);
}

}  // namespace zarvick
