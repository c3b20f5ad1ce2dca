/*
 * Checks the helpers that reduce transcript JSON and text to bounded values: facts and numbers for
 * tool results, short texts for tool calls, diff counts, content text, image markers and payload
 * objects. They are called directly, without a store. Only the tool result indexer carries state
 * from one call to the next, and it does so through its JSON form.
 */
#include <gtest/gtest.h>

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "ingest/source_files.h"
#include "ingest/tool_call_text.h"
#include "ingest/tool_result_facts.h"
#include "support/result.h"

namespace zarvick {
namespace {

json::Value parsed(std::string_view text) { return must(json::parse(text)); }

// Null has no size at all. A string is hashed by its bare text, giving the first 16 hex digits of
// its SHA-256. Other values are measured as compact JSON: the input has 27 bytes, four of them
// spaces, hence 23.
TEST(ToolResultFacts, MeasureAStringsTextOrAValuesJson) {
  EXPECT_EQ(tool_output_truncation_facts(nullptr).payload_bytes, std::nullopt);
  EXPECT_EQ(tool_output_truncation_facts("abc").payload_hash, "ba7816bf8f01cfea");
  EXPECT_EQ(tool_output_truncation_facts(parsed(R"({"b": 1, "a": [true, null]})")).payload_bytes, 23u);
}

TEST(ToolResultFacts, RecogniseTruncationMarkersInAnyCase) {
  // In the fourth text the first "truncated" is no marker by itself, so the search has to go on to
  // the phrase after it.
  for (const auto text : {"<system-truncated>", "x [Truncated]", "OUTPUT TRUNCATED", "truncated, result truncated",
                          "response truncated.", "truncated to 5 lines"}) {
    EXPECT_EQ(tool_output_text_facts(text).payload_truncated, true) << text;
  }
  for (const auto text : {"", "truncated", "[truncated", "truncated to", "output truncate"}) {
    EXPECT_EQ(tool_output_text_facts(text).payload_truncated, false) << text;
  }
}

// A key that is present but empty still decides, so the result has no id rather than the "t" of
// the second key.
TEST(ToolResultFacts, TheFirstIdKeyOfABlockDecides) {
  const auto facts = tool_result_block_facts(parsed(R"({"tool_use_id": "", "toolUseId": "t", "is_error": true})"));
  EXPECT_EQ(facts.tool_use_id, std::nullopt);
  EXPECT_EQ(facts.result_status, ResultStatus::Errored);
  EXPECT_EQ(facts.error_signal, "tool_result.is_error");
}

// The indexer is rebuilt from its JSON in each round. The numbers read call/event: a gets calls 0
// and 1, the empty id gets no call number but uses up event 2, and b starts again at call 0. What
// is stored are the next numbers to give out.
TEST(ToolResultIndexer, GoesOnNumberingAfterBeingStored) {
  std::string stored = "{}", numbers;
  for (const auto id : {"a", "a", "", "b"}) {
    auto indexer = must(json::parse_as<ToolResultIndexer>(stored));
    ToolResultFacts facts;
    indexer.number(facts, id);
    numbers += fmt::format("{}/{} ", json::to_text(facts.call_index), *facts.event_index);
    stored = json::to_text(indexer);
  }
  EXPECT_EQ(numbers, "0/0 1/1 null/2 0/3 ");
  EXPECT_EQ(stored, R"({"next_event_index":4,"calls":{"a":2,"b":1}})");
}

// A cmd that is not a string is passed over in favour of command. An empty path, however, ends the
// search for a target, so the last case shows the arguments although query has a value.
TEST(ToolCallText, NamesTheTargetOrElseTheArguments) {
  const auto text = [](std::string_view name, std::string_view arguments) {
    const auto value = parsed(arguments);
    return tool_call_event_text(name, tool_call_target(name, value), value);
  };
  EXPECT_EQ(text("shell", R"({"cmd": 1, "command": "ls", "path": "/"})"), "shell ls");
  EXPECT_EQ(text("read_file", R"({"url": "u"})"), R"(read_file {"url":"u"})");
  EXPECT_EQ(text("search", R"({"query": "q"})"), "search q");
  EXPECT_EQ(text("search", R"({"path": "", "query": "q"})"), R"(search {"path":"","query":"q"})");
}

// Counts read added, then removed. In the second case patch changes nothing, and only one of "+a"
// and "+b" is counted. In the third, lines takes the place of the patch beside it, so "+d" adds
// nothing to the 2 and 2.
TEST(ToolCallText, CountsDiffLinesButNotHeaders) {
  EXPECT_EQ(diff_line_counts("--- a\n+++ b\n-x\r\n+y\n+z"), (DiffLineCounts{2, 1}));
  EXPECT_EQ(diff_line_counts(parsed(R"([{"patch": " x", "diff": "+a", "text": "+b"}, "-c"])")), (DiffLineCounts{1, 1}));
  // A hunk's lines have no headers: "+++" adds the line "++".
  EXPECT_EQ(diff_line_counts(parsed(R"([{"lines": ["+a", " b", "-c", "+++"]}, {"lines": ["---"], "patch": "+d"}])")),
            (DiffLineCounts{2, 2}));
}

TEST(ContentText, TrimsBoundsAndGathers) {
  // The bound counts characters, not bytes: 4096 of the 5000 letters remain, at two bytes each.
  EXPECT_EQ(normalized_text(" " + replace_all(std::string(5000, 'e'), "e", "é")).size(), 2 * 4096u);
  EXPECT_EQ(non_empty_owned_text(" \u3000"), std::nullopt);
  // A scalar of nothing but spaces is dropped, but spaces around real text are kept.
  EXPECT_EQ(json_scalar_text("  "), std::nullopt);
  EXPECT_EQ(json_scalar_text(" a "), " a ");
  EXPECT_EQ(json_scalar_text(12), "12");
  EXPECT_EQ(json_string_text(parsed(R"([{"type": "text", "text": " a "}, {"type": "image", "text": "x"},
                                        {"type": "text", "text": " "}, {"type": "text", "text": "b"}])")),
            "a\nb");
}

TEST(ContentText, AttachesOnlyWhatIsTheImageItClaimsToBe) {
  EXPECT_EQ(attached_image_marker("data:image/gif;base64,R0lGODlh"),
            "![Attached image](data:image/gif;base64,R0lGODlh)");
  EXPECT_TRUE(attached_image_marker("data:image/png;base64,iVBORw0KGgo="));
  // The refused ones are data that does not fit the declared type, a missing payload, a type in
  // capitals, and a closing parenthesis that would end the Markdown link early.
  for (const auto uri : {"data:image/png;base64,/9j/", "data:image/webp;base64,UklGRg==", "data:image/gif;base64",
                         "data:image/GIF;base64,R0lGODlh", "data:image/gif;base64,R0lGODlh)"}) {
    EXPECT_EQ(attached_image_marker(uri), std::nullopt) << uri;
  }
}

TEST(PayloadJson, DropsNullsAndBoundsTheRest) {
  const std::string longest(128, 'x');
  // The text of 129 characters is dropped, not cut, so no member is left and the outcome is no
  // object instead of an empty one.
  EXPECT_EQ(
      fields_object_json({{"a", nullptr}, {"b", json::Value::absent()}, {"c", short_text_or_none(longest + "x")}}),
      std::nullopt);
  const auto payload = parsed(*fields_object_json({{"text", longest + "cut"}, {"list", json::Array(40)}}));
  EXPECT_EQ(payload["text"].string(), longest);
  EXPECT_EQ(payload["list"].items().size(), 32u);

  json::Object wide;
  for (int member = 10; member < 50; ++member) wide.set(std::to_string(member), member);
  // Of the 40 members 32 are taken, 10 to 41. Member 10 coincides with the caller's, whose value
  // wins, so only total comes on top: 33.
  const auto record = truncated_record_payload({{"10", "mine"}, {"total", 1}}, wide);
  EXPECT_EQ(record.size(), 33u);
  EXPECT_EQ(record["10"].string(), "mine");
}

// The root itself is not within the root, and /ab merely shares its first letters.
TEST(SourceFiles, APathIsWithinADirectoryOnlyBelowIt) {
  const std::vector<std::string> paths = {"/a", "/ab", "/a/b", "/a/excluded"}, roots = {"/a"};
  EXPECT_EQ(join(paths_within_roots(paths, roots, {"/a/excluded"}), " "), "/a/b");
}

}  // namespace
}  // namespace zarvick
