/*
 * Checks the repair, trimming, cutting, lowering and splitting of UTF-8 text, and the prompt hash
 * and base64 decoding beside them.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/hash.h"

namespace zarvick {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Text, ReplacesEachMaximalInvalidSubpartOnce) {
  // A sequence cut short, such as F0 9F 98, becomes one replacement character. In ED A0 80 the
  // second byte can never follow the first, so each byte is replaced alone. Many lengths lie
  // around 8 and 16 bytes, where code that works on blocks would change over.
  const std::pair<std::string_view, std::string_view> CASES[] = {
      {"plain ascii é€😀", "plain ascii é€😀"},
      {"a\xF0\x9F\x98z", "a\uFFFDz"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"12345678\xE2\x82", "12345678\uFFFD"},
      {"abc\xFF", "abc\uFFFD"},
      {"0123456\xFF", "0123456\uFFFD"},
      {"0123456789\xFF", "0123456789\uFFFD"},
      {"0123456789abcde\x80", "0123456789abcde\uFFFD"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"01234567\xE2\x82\xAC", "01234567€"},
      {"0123456789abcdef\xC3\xA9", "0123456789abcdefé"},
      {"0123456789abcdef\xC3\xA9\xC3", "0123456789abcdefé\uFFFD"},
  };
  for (const auto& [bytes, text] : CASES) {
    EXPECT_EQ(utf8_lossy(bytes), text);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
  }
}

TEST(Text, TrimsAndCutsByCharacter) {
  EXPECT_EQ(trim("\u3000\v é\u200B\u00A0\n"), "é\u200B");
  EXPECT_EQ(trim_ascii(" \va\r\n"), "\va");
  EXPECT_EQ(first_chars("ééé", 2), "éé");
  // Each é takes two bytes, so a limit of 3 must drop the second one whole.
  EXPECT_EQ(first_bytes("ééé", 3), "é");
  EXPECT_EQ(count_chars("a😀é"), 3u);
}

// A sigma at the end of a word becomes ς, but one standing alone becomes σ.
TEST(Text, LowersByTheFullRules) { EXPECT_EQ(to_lower("ÄΟΔΟΣ Σ ΣΑ İ"), "äοδος σ σα i\u0307"); }

TEST(Text, Splits) {
  EXPECT_EQ(split_lines("a\r\n\nb\r"), (Pieces{"a", "", "b\r"}));
  EXPECT_EQ(split_words(" a\u2003b  "), (Pieces{"a", "b"}));
  EXPECT_EQ(split(":a:", ":"), (Pieces{"", "a", ""}));
}

TEST(Hash, MatchesThePublishedVectors) {
  EXPECT_EQ(prompt_hash(""), "e3b0c44298fc1c14");
  EXPECT_EQ(prompt_hash("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(base64_decode("Zm9vYg=="), "foob");
  // In "Zm9vYh==" the unused low bits of the last digit are not zero.
  for (const auto text : {"Zm9vYg", "Zm9v    ", "Zm9vYh==", "Zm=v"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace zarvick
