// The part of base/text.h that knows UTF-8 and the Unicode tables.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace zarvick {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t FINAL_SIGMA = 0x3C2;
constexpr char32_t CAPITAL_I_WITH_DOT = 0x130;

// Continuation bytes have the form 10xxxxxx; no first byte of a character does.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

/// A character and its length, or the length of the maximal invalid subpart that stands in its place.
struct Decoded {
  std::optional<char32_t> character;
  // At least 1 even for invalid input, so a caller that removes this many bytes always advances.
  size_t length;
};

// Reads the character at the front of a text that must not be empty. On failure the length covers
// the bytes that still fitted a character, without the one that did not.
Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  // 0x80 to 0xBF cannot begin a character, 0xC0 and 0xC1 could begin only overlong forms, and
  // leads above 0xF4 would pass U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {std::nullopt, 1};

  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The range of the second byte excludes overlong forms, surrogates and what lies beyond U+10FFFF.
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // The shift leaves the lead's payload bits. E2 82 AC starts as 0x2, becomes 0x82 and then
  // 0x20AC, the euro sign.
  char32_t character = lead & (0x7F >> length);
  for (size_t index = 1; index < length; ++index) {
    // Past the end a 0 stands in, which is below every `low`, so a character cut short counts as
    // invalid: E2 82 alone gives length 2.
    const unsigned byte = index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
    if (byte < low || byte > high) return {std::nullopt, index};
    character = character << 6 | (byte & 0x3F);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {character, length};
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080;

uint64_t word_at(std::string_view bytes, size_t offset) {
  uint64_t word = 0;
  // Copying avoids an unaligned read. The byte order does not matter, since the mask tests the
  // same bit of every byte.
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

/// How many of the leading bytes are ASCII, counted a word at a time: where the first word that is not, or the last
/// whole word, ends.
size_t ascii_words_length(std::string_view bytes) {
  size_t offset = 0;
  while (offset + sizeof(uint64_t) <= bytes.size() && (word_at(bytes, offset) & HIGH_BITS) == 0) {
    offset += sizeof(uint64_t);
  }
  return offset;
}

size_t valid_prefix_length(std::string_view bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (const size_t ascii = ascii_words_length(rest); ascii > 0) {
      rest.remove_prefix(ascii);
      continue;
    }
    // The word test fails for a word with one non-ASCII byte in it, or near the end, so ASCII
    // bytes there go singly until a word passes again.
    if (static_cast<unsigned char>(rest.front()) < 0x80) {
      rest.remove_prefix(1);
      continue;
    }
    const Decoded next = decode(rest);
    if (!next.character) break;
    rest.remove_prefix(next.length);
  }
  return bytes.size() - rest.size();
}

// Takes the last character off a non-empty text by stepping back over at most three continuation
// bytes and decoding forwards from there.
char32_t pop_last_char(std::string_view& text) {
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
  const Decoded last = decode(text.substr(start));
  // The decoded character must end exactly at the end of the text. In "a" followed by a stray
  // 0x80, decoding starts at "a" and ends one byte early, so only the stray byte is taken, as
  // U+FFFD.
  const bool whole = last.character && start + last.length == text.size();
  text.remove_suffix(whole ? last.length : 1);
  return whole ? *last.character : REPLACEMENT;
}

bool has_category(char32_t character, std::initializer_list<utf8proc_category_t> categories) {
  return contains(categories, utf8proc_category(static_cast<utf8proc_int32_t>(character)));
}

bool is_case_ignorable(char32_t character) {
  // These punctuation marks are listed singly because the categories below do not include them.
  // Like combining marks, they do not end a word when the sigma rule looks for a neighbouring
  // letter.
  return std::u32string_view(U"'.:\u00B7\u0387\u2018\u2019\u2024\u2027").contains(character) ||
         has_category(character, {UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_ME, UTF8PROC_CATEGORY_CF,
                                  UTF8PROC_CATEGORY_LM, UTF8PROC_CATEGORY_SK});
}

/// Whether the first character that `pop` takes, case-ignorable ones aside, is a cased letter.
bool reaches_cased_letter(std::string_view text, char32_t (*pop)(std::string_view&)) {
  while (!text.empty()) {
    // `pop` sets the direction: `pop_char` looks ahead from the front, `pop_last_char` looks back
    // from the end.
    const char32_t character = pop(text);
    if (is_case_ignorable(character)) continue;
    return has_category(character, {UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LL, UTF8PROC_CATEGORY_LT});
  }
  return false;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Most paths and lines are ASCII throughout: whole words are tested first, and the last word may overlap them.
  constexpr size_t WORD = sizeof(uint64_t);
  const size_t offset = ascii_words_length(bytes);
  // The first condition tells that the count stopped for want of a whole word, not at a non-ASCII
  // byte. With 13 ASCII bytes the offset is 8, and the word at 13 - 8 = 5 covers the rest.
  if (offset + WORD > bytes.size() && bytes.size() >= WORD && (word_at(bytes, bytes.size() - WORD) & HIGH_BITS) == 0)
    return true;
  // What precedes the offset is ASCII, so a character begins there.
  const std::string_view rest = bytes.substr(offset);
  return valid_prefix_length(rest) == rest.size();
}

std::string utf8_lossy(std::string_view bytes) {
  size_t valid = valid_prefix_length(bytes);
  // Nearly every text is valid, and is copied in one piece.
  if (valid == bytes.size()) return std::string(bytes);
  std::string text;
  while (true) {
    text += bytes.substr(0, valid);
    bytes.remove_prefix(valid);
    if (bytes.empty()) return text;
    // What remains begins with an invalid subpart, so `pop_char` removes just that and returns
    // U+FFFD. Each round therefore advances, and the next valid run is measured afresh.
    append_char(text, pop_char(bytes));
    valid = valid_prefix_length(bytes);
  }
}

char32_t pop_char(std::string_view& text) {
  const Decoded first = decode(text);
  text.remove_prefix(first.length);
  return first.character.value_or(REPLACEMENT);
}

void append_char(std::string& text, char32_t character) {
  utf8proc_uint8_t bytes[4];
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(character), bytes);
  text.append(bytes, bytes + length);
}

size_t count_chars(std::string_view text) {
  // Counts the bytes that are not continuations, which equals the number of characters only when
  // the text is valid UTF-8.
  return text.size() - static_cast<size_t>(std::ranges::count_if(text, is_continuation));
}

std::string_view first_chars(std::string_view text, size_t count) {
  // A character takes at least one byte, so a text this short cannot hold more than `count` of
  // them.
  if (text.size() <= count) return text;
  for (size_t index = 0; index < text.size(); ++index) {
    // `count` goes down only at the start of a character, and the cut falls before the first one
    // too many. For "aéb" and 2, that is "b" at index 3.
    if (!is_continuation(text[index]) && count-- == 0) return text.substr(0, index);
  }
  return text;
}

std::string_view first_bytes(std::string_view text, size_t count) {
  while (count > 0 && count < text.size() && is_continuation(text[count])) --count;
  return text.substr(0, count);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t character) { return character < 0x20 || (character >= 0x7F && character <= 0x9F); }

bool has_control(std::string_view text) {
  while (!text.empty()) {
    if (is_control(pop_char(text))) return true;
  }
  return false;
}

std::string_view trim_start(std::string_view text) {
  // `text` moves on only after white space was taken off, so the character that ends the loop
  // stays in the result.
  for (std::string_view rest = text; !rest.empty() && is_white_space(pop_char(rest));) text = rest;
  return text;
}

std::string_view trim_end(std::string_view text) {
  for (std::string_view rest = text; !rest.empty() && is_white_space(pop_last_char(rest));) text = rest;
  return text;
}

std::string to_lower(std::string_view text) {
  std::string lower;
  for (std::string_view rest = text; !rest.empty();) {
    // The context comes from the original text, not from `lower`, and is a view, so it costs no
    // copy.
    const std::string_view before = text.substr(0, text.size() - rest.size());
    const char32_t character = pop_char(rest);
    if (character == CAPITAL_I_WITH_DOT) {
      // This capital becomes two characters, which the one-to-one mapping of `utf8proc_tolower`
      // cannot express.
      lower += "i\u0307";
    } else if (character == CAPITAL_SIGMA && reaches_cased_letter(before, pop_last_char) &&
               !reaches_cased_letter(rest, pop_char)) {
      // A capital sigma is final with a letter before it and none after: the last one in "ΟΔΟΣ"
      // becomes "ς", while one standing alone becomes "σ".
      append_char(lower, FINAL_SIGMA);
    } else {
      append_char(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(character))));
    }
  }
  return lower;
}

}  // namespace zarvick
