/*
 * Checks how the line parser treats blank lines and an unterminated last line, by reducing each
 * result to one string to compare.
 */
#include "providers/kit/jsonl.h"

#include <gtest/gtest.h>

#include "json/write.h"

namespace zarvick::kit {
namespace {

/// The records, with "…" when more is to come, or the error.
std::string outcome(std::string_view bytes, BlankLines blank, LastLine last_line) {
  const auto jsonl = parse_jsonl(bytes, {blank, last_line, "bad line {}"});
  return jsonl ? json::to_text(jsonl->records) + (jsonl->partial ? "…" : "") : jsonl.error().message();
}

TEST(Jsonl, PassesOverTheLinesThatAFormatCallsBlank) {
  const std::pair<BlankLines, std::string_view> cases[] = {
      {BlankLines::None, "bad line 2"},
      {BlankLines::Empty, "bad line 3"},
      {BlankLines::JsonSpace, "bad line 4"},
      {BlankLines::AsciiSpace, "[1,2]"},
  };
  for (const auto& [blank, expected] : cases) {
    // The lines after "1" are empty, then space and tab, then a form feed, so each wider policy
    // fails one line later. The carriage return after 1 is JSON whitespace and does no harm.
    EXPECT_EQ(outcome("1\r\n\n \t\r\n\f\n2\n", blank, LastLine::Deferred), expected);
  }
}

TEST(Jsonl, TreatsAnUnterminatedLastLineByPolicy) {
  // Being cut short differs from being malformed: {"a may still be completed and is partial, while
  // {] never can. Once a newline ends the line, an incomplete record is an error too.
  const std::tuple<std::string_view, LastLine, std::string_view> cases[] = {
      {"1\n{}", LastLine::Deferred, "[1]…"},
      {"1\n  ", LastLine::Deferred, "[1]"},
      {"1\n{}", LastLine::Dropped, "[1]"},
      {"1\n{}", LastLine::ParsedIfComplete, "[1,{}]"},
      {"1\n{\"a", LastLine::ParsedIfComplete, "[1]…"},
      {"1\n{]", LastLine::ParsedIfComplete, "bad line 2"},
      {"1\n{\"a\":\n", LastLine::ParsedIfComplete, "bad line 2"},
  };
  for (const auto& [bytes, last_line, expected] : cases) {
    EXPECT_EQ(outcome(bytes, BlankLines::JsonSpace, last_line), expected) << bytes;
  }
}

}  // namespace
}  // namespace zarvick::kit
