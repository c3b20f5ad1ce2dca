/*
 * Checks the JSON parser and writers, the pretty-form test, truncation, records read by their
 * field list and lists streamed item by item. The tests are largely tables of a text and the
 * expected answer, where a failure is compared by its kind or its message. Streaming is held
 * against plain parsing, which it must match in value and in error.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "json/parse.h"
#include "json/record.h"
#include "json/truncate.h"
#include "json/write.h"
#include "support/result.h"

namespace zarvick::json {
namespace {

// A depth of 2 gives [[]]. The tests use it at 127, which still parses, and at 128, which is
// refused.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, WritesWhatItReadInTheCanonicalForm) {
  // Keys are sorted by their bytes and the last of a repeated key counts. An integer stays one
  // from the lowest int64 to the highest uint64, and one above that becomes a double. A minus zero
  // is written as -0.0, and 1e-999 underflows to 0.0, while 1e999 is malformed in the next test.
  const std::pair<std::string, std::string> CASES[] = {
      {R"( {"é":1, "b":{"z":null,"a":[]}, "B":true, "b":{}} )", R"({"B":true,"b":{},"é":1})"},
      {"[1,1.0,1e3,-0,-0.0,-5,0.1,123456.789e3]", "[1,1.0,1000.0,-0.0,-0.0,-5,0.1,123456789.0]"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808]",
       "[18446744073709551615,1.8446744073709552e19,-9223372036854775808]"},
      {"[1e15,1e16,1e-5,1.5e-7,1e-999]", "[1000000000000000.0,1e16,0.00001,1.5e-7,0.0]"},
      {R"("\u0000\u001F\b\/\u007f\ud83d\ude00\"")", "\"\\u0000\\u001f\\b/\x7f😀\\\"\""},
      {"-12.5", "-12.5"},
      {"7", "7"},
      {nested(127), nested(127)},
  };
  for (const auto& [text, canonical] : CASES) EXPECT_EQ(to_text(must(parse(text))), canonical);
}

TEST(Json, TellsMalformedTextFromTextCutShort) {
  const std::string MALFORMED[] = {"{]",           "[1,]",           "01",       "1 2",      "nul!",
                                   "1e999",        "[1e999]",        "\"\t\"",   "\"\xFF\"", R"("\ud800")",
                                   R"("\udc00 ")", "\xEF\xBB\xBF{}", nested(128)};
  for (const std::string& text : MALFORMED) {
    const auto value = parse(text);
    EXPECT_TRUE(!value && !value.error().is(ErrorKind::CutShort)) << text;
  }
  const std::string whole = R"({"a":[1.5e+3,-2,true,null,"é😀\n\ud83d\ude00"]})";
  // Covers every proper prefix, from the empty text to cuts inside a character, an escape or a
  // surrogate pair. The text is an object, so none of them is complete by itself.
  for (size_t length = 0; length < whole.size(); ++length) {
    const auto value = parse(whole.substr(0, length));
    EXPECT_TRUE(!value && value.error().is(ErrorKind::CutShort)) << whole.substr(0, length);
  }
  EXPECT_TRUE(parse("1.").error().is(ErrorKind::CutShort));
  EXPECT_EQ(must(parse_json_value_lossy("\"a\xFF\"")), "a\uFFFD");
}

TEST(Json, KeepsAbsentApartFromNullAndNumbersInTheirClass) {
  const Value value = must(parse(R"({"a":null,"b":1.0})"));
  EXPECT_TRUE(value["a"].is_null());
  // Looking further into something absent gives absent again, so a chain of lookups needs no
  // checks in between.
  EXPECT_TRUE(value["c"]["d"].at(3).is_absent());
  EXPECT_EQ(value["b"].integer(), std::nullopt);
  // A double never equals an integer, even at the same value.
  EXPECT_FALSE(value["b"] == Value(1));
}

TEST(Json, WritesThePrettyForm) {
  EXPECT_EQ(to_pretty_text(must(parse(R"({"a":[1,{}],"b":[]})"))),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": []\n}");
}

TEST(Json, TellsTheTextsThatArePrettyAsWrittenFromTheOthers) {
  // Key order follows the decoded characters: a newline sorts before "!", although the backslash
  // that writes it sorts after.
  const std::string_view values[] = {
      R"({"": [], "a": {"b": [1, -2, true, null, "x\"\\\n\u001f\u007f é"], "c": {}}, "d": 18446744073709551615})",
      R"([[{"z": "\b\t\f\r"}], -9223372036854775808, "a\\b", {"a\nb": 1, "a!": 2}])",
      R"("just a string")",
  };
  for (const auto text : values) {
    const auto value = must(parse(text));
    for (const size_t depth : {0u, 1u, 3u}) {
      EXPECT_TRUE(is_pretty_text(to_pretty_text(value, depth), depth)) << text << " at depth " << depth;
      // The wrong depth must be noticed by the indentation. A string has no line breaks, so it is
      // pretty at any depth.
      EXPECT_EQ(is_pretty_text(to_pretty_text(value, depth), depth + 1), value.is_string()) << text << " at " << depth;
    }
  }
  // Each is no JSON, or not what a write gives for what it reads as, or is left to the parser.
  const std::string_view others[] = {
      "{\"a\":1}",
      "{\n  \"b\": 1,\n  \"a\": 2\n}",
      "{\n  \"a\": 1,\n  \"a\": 2\n}",
      "{\n  \"a\": 1\n }",
      "{\n  \"a\" : 1\n}",
      "[\n  1 \n]",
      "[ ]",
      "1.0",
      "1e3",
      "-0",
      "01",
      "18446744073709551616",
      "-9223372036854775809",
      R"("\u00e9")",
      R"("\u000A")",
      R"("\u000a")",
      R"("\/")",
      R"("\u001F")",
      "\"\x01\"",
      "\"\xc3\"",
      "true ",
      " null",
      "{\n  \"a!\": 1,\n  \"a\\nb\": 2\n}",
  };
  for (const auto text : others) EXPECT_FALSE(is_pretty_text(text, 0)) << text;
}

TEST(Json, TruncatesStringsKeysAndEntries) {
  // 128 characters but 256 bytes, so the limit is seen to count characters.
  const std::string kept = replace_all(std::string(128, 'x'), "x", "é");
  const Value value = Object{{kept + "a", 1}, {kept + "b", Array{kept + "c", 2, 3}}};
  // Both keys are cut to the same text, so one entry is left, with the later value. Its list is
  // cut from three items to two, and the string in it to 128 characters.
  EXPECT_TRUE(truncate_json_strings(value, 2) == Value(Object{{kept, Array{kept, 2}}}));
}

// Without a namespace it reads as an empty map, and legacy is left out of the output while false.
// The session id has no such default, and an unset limit is written as null.
struct Request {
  std::string session_id;
  std::optional<uint32_t> limit;
  bool legacy = false;
  std::map<std::string, std::vector<int64_t>> namespace_;

  // The order here is the order of writing and of the positions in the array form.
  RECORD_FIELDS(session_id, limit, legacy, namespace_)
  static constexpr Form JSON_FORM{.camel_case = true,
                                  .refuse_unknown_keys = true,
                                  .array_form = true,
                                  .defaulted = "namespace",
                                  .omitted = "legacy"};
};

TEST(JsonRecord, ReadsAndWritesByItsFieldList) {
  // An error is returned as its text, so one table can hold both results and refusals.
  const auto round_trip = [](std::string_view text) {
    const auto request = parse_as<Request>(text);
    return request ? to_text(*request) : request.error().text();
  };
  // The array ["s",3] fills session_id and limit by position and leaves the rest at their
  // defaults.
  const std::pair<std::string_view, std::string_view> CASES[] = {
      {R"({"namespace":{"k":[1,-2]},"legacy":true,"sessionId":"s"})",
       R"({"sessionId":"s","limit":null,"legacy":true,"namespace":{"k":[1,-2]}})"},
      {R"(["s",3])", R"({"sessionId":"s","limit":3,"namespace":{}})"},
      {R"({})", "missing field `sessionId`"},
      {R"({"sessionId":"a","sessionId":"b"})", "duplicate field `sessionId`"},
      {R"({"sessionId":"s","limit":-1})", "invalid type: integer `-1`, expected u32"},
      {R"({"session_id":"s"})",
       "unknown field `session_id`, expected one of `sessionId`, `limit`, `legacy`, `namespace`"},
  };
  for (const auto& [text, answer] : CASES) EXPECT_EQ(round_trip(text), answer);
}

TEST(Json, HandsOverTheItemsOfTheStreamedListAsTheyAreParsed) {
  // Gives the items in the order they were handed over, then the value that remains, in which the
  // streamed list is empty.
  const auto streamed = [](std::string_view text, const ListPlace& place) {
    std::string items;
    const ItemTaker take = [&](Value item) -> Result<void> {
      items += to_text(item) + ' ';
      return {};
    };
    const auto value = parse_streaming(text, place, take);
    return items + (value ? to_text(*value) : value.error().text());
  };
  // Only a list at the top level is streamed, by key in an object or by index in an array. When
  // the key comes twice, the first list is handed over and the second stays in the value.
  // Something other than a list under that key is left alone.
  const std::tuple<std::string_view, ListPlace, std::string_view> CASES[] = {
      {R"({"a":1,"list":[1,{"b":[2]},"x",[]],"z":[3]})",
       {.key = "list"},
       R"(1 {"b":[2]} "x" [] {"a":1,"list":[],"z":[3]})"},
      {R"([0,[1,[2]],[3]])", {.key = "list", .index = 1}, R"(1 [2] [0,[],[3]])"},
      {R"({"list":[1],"list":[2]})", {.key = "list"}, R"(1 {"list":[2]})"},
      {R"({"x":{"list":[1]},"list":{"y":[2]}})", {.key = "list"}, R"({"list":{"y":[2]},"x":{"list":[1]}})"},
      {R"([[1]])", {.key = "list"}, "[[1]]"},
  };
  for (const auto& [text, place, answer] : CASES) EXPECT_EQ(streamed(text, place), answer) << text;
  // A text that is no JSON fails as it does unstreamed, though items before the fault were handed over.
  const std::string_view broken = R"({"list":[1,[2],}})";
  EXPECT_EQ(streamed(broken, {.key = "list"}), "1 [2] " + error_of(parse(broken)));

  const ItemTaker refuse_two = [](Value item) -> Result<void> {
    if (item == Value(2)) return fail("two");
    return {};
  };
  // The error of the taker becomes the error of the parse.
  EXPECT_EQ(error_of(parse_streaming(R"({"list":[1,2,3]})", {.key = "list"}, refuse_two)), "two");
}

struct Batch {
  std::string name;
  std::vector<uint32_t> items;

  RECORD_FIELDS(name, items)
  static constexpr Form JSON_FORM{.array_form = true};
};

TEST(JsonRecord, ReadsAStreamedListAsItReadsAnyOther) {
  // Returns a reference, so the items are added to the batch itself and not to a copy.
  const auto items_of = [](Batch & batch) -> auto& { return batch.items; };
  for (const std::string_view text : {
           R"({"name":"b","items":[1,2,3]})",
           R"(["b",[1,2,3]])",
           R"({"name":"b","items":[]})",
           R"({"name":"b"})",
           R"({"name":"b","items":[1,-2]})",
           R"({"name":"b","items":[1],"items":[2]})",
           R"({"name":"b","items":7})",
       }) {
    const auto whole = parse_as<Batch>(text);
    // The place names the list for both forms: by key in an object, and by index 1 in an array,
    // where items is the second field.
    const auto streamed = parse_as_streaming<Batch, uint32_t>(text, {.key = "items", .index = 1}, items_of);
    EXPECT_EQ(streamed ? to_text(*streamed) : streamed.error().text(), whole ? to_text(*whole) : whole.error().text())
        << text;
  }
}

}  // namespace
}  // namespace zarvick::json
