/*
 * Checks how the sync state is loaded from its JSON file, changed in memory and written back. Most
 * tests load a given text, change sections and save, then compare the file either by content or
 * byte for byte where the layout matters. Between load and save the file may be changed by others,
 * so a save merges instead of overwriting. The last test checks that merge by itself, on single
 * file positions.
 */
#include "ingest/sync_state.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>
#include <functional>
#include <optional>

#include "base/path.h"
#include "ingest/sync_state_merge.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/result.h"
#include "transcript/file_cursor.h"

namespace zarvick {
namespace {

// Pairs a retired section with its successor. In the tests below files_v1 goes from a file that
// holds files_v2 and stays in one that does not.
constexpr RetiredSection RETIRED[] = {{"files_v1", "files_v2"}};
constexpr SourceDescriptor SOURCE{.source = "test", .retired_sections = RETIRED};
constexpr const SourceDescriptor* SOURCES[] = {&SOURCE};

class SyncStateTest : public testing::Test {
 protected:
  // Overwrites the file first, so each load starts from exactly this text.
  SyncState load(std::string_view text) {
    must(write_file(path, text));
    return SyncState::load(path, SOURCES);
  }
  // Parsing and writing again removes the layout and sorts the keys, so this compares content
  // only. Tests that care about the bytes read the file directly.
  std::string stored() { return json::to_text(must(json::parse(must(read_file(path))))); }

  // Must be declared before the path, whose initializer uses it.
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = sync_state_path(join_path(directory.path(), "store.db"));
};

TEST_F(SyncStateTest, TakesNoLockAndWritesNothingWithoutAChange) {
  load(R"({"a": {"x": "1"}})").save();
  // The one entry is the state file itself: a lock file or a temporary would make it more.
  EXPECT_EQ(must(list_directory(directory.path())).size(), 1u);
}

TEST_F(SyncStateTest, ACheckpointLeavesDeferredChangesToTheEndButWritesThemWithAnyOther) {
  auto state = load(R"({"files": {"/a": 1}, "marker": "old"})");
  // From here a change to the marker alone is no reason for save() to write, but it goes along
  // when another section changes. save_all() writes it in any case.
  state.defer("marker");
  state.set("marker", "new");
  state.save();
  EXPECT_EQ(stored(), R"({"files":{"/a":1},"marker":"old"})");

  state.entries("files").set("/b", 2);
  state.save();
  EXPECT_EQ(stored(), R"({"files":{"/a":1,"/b":2},"marker":"new"})");

  state.set("marker", "last");
  state.save_all();
  EXPECT_EQ(stored(), R"({"files":{"/a":1,"/b":2},"marker":"last"})");
}

TEST_F(SyncStateTest, ReadsAPlainStringSectionAsStoredAndReplacesItUnparsed) {
  const char* FILE = R"({"counts": "v5 n0", "escaped": "a\nb", "object": {"a": 1}})";
  auto state = load(FILE);
  EXPECT_EQ(state.stored_plain_string("counts"), "v5 n0");
  // A string with an escape is not plain, because its stored bytes differ from its value.
  for (const char* other : {"escaped", "object", "absent"}) EXPECT_FALSE(state.stored_plain_string(other)) << other;
  state.set("counts", "v5 n0");
  state.save_all();
  // Setting the value that is already stored must not rewrite the file. The raw text is compared
  // because stored() would hide a change in spacing.
  EXPECT_EQ(must(read_file(path)), FILE);

  state.set("counts", "v5 n1");
  state.set("escaped", "b");
  state.save_all();
  EXPECT_EQ(stored(), R"({"counts":"v5 n1","escaped":"b","object":{"a":1}})");
  // Once it has been replaced, the section is no longer answered from stored text, even though the
  // file now holds a plain string again.
  EXPECT_FALSE(state.stored_plain_string("counts"));
}

TEST_F(SyncStateTest, AStringSetAsStoredKeepsItsTextOnlyWhereThatIsJson) {
  // Fills one block of 32 bytes, so that a case can put its odd byte inside a block or in the rest
  // after it. The literal with \x01 is split because a hex escape takes in all hex digits that
  // follow it.
  const std::string block(32, 'a');
  // The text that each value is written as; none where the text that reads as the string between quotes is JSON, and
  // is left as it is. The others hold a raw control, in a block of 32 bytes or in the bytes after the last one, or
  // bytes that are no UTF-8.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {block + block + "~ \x7f", std::nullopt},
      {"\xc3\xa9t\xc3\xa9" + block, std::nullopt},
      {"0123\x01"
       "567" +
           block,
       R"("0123\u0001567)" + block + '"'},
      {block + "01234567 tab\t", '"' + block + R"(01234567 tab\t")"},
      {"\x1f", R"("\u001f")"},
      {block + "01234567 \xff", '"' + block + "01234567 \xff\""},
      {"\xff" + block, "\"\xff" + block + '"'},
  };
  for (const auto& [value, written] : cases) {
    SCOPED_TRACE(value);
    // The value goes in unescaped, in the layout that a write uses, so an untouched file can be
    // compared byte for byte.
    const std::string file = "{\n  \"s\": \"" + value + "\"\n}\n";
    // Starts before the load, so a warning is caught whether loading, setting or saving gives it.
    testing::internal::CaptureStderr();
    auto state = load(file);
    state.set("s", value);
    state.save_all();
    const std::string warnings = testing::internal::GetCapturedStderr();
    if (!written) {
      EXPECT_EQ(warnings, "");
      EXPECT_EQ(must(read_file(path)), file);
      continue;
    }
    // Parsing the stored text found it corrupt, so the section was written again.
    EXPECT_NE(warnings.find("section s is corrupt"), std::string::npos);
    EXPECT_EQ(must(read_file(path)), "{\n  \"s\": " + *written + "\n}\n");
  }
}

// A lone brace is cut short, so the state starts empty with a warning and the next save replaces
// the file. The expected name is spelled out to pin what sync_state_path() makes of store.db.
TEST_F(SyncStateTest, ACorruptFileIsEmptyAndIsReplaced) {
  testing::internal::CaptureStderr();
  auto state = load("{");
  state.entries("files").set("/a", 1);
  state.save();
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(fmt::format("zarvick: {} is corrupt (", path)));
  EXPECT_EQ(must(read_file(join_path(directory.path(), "store.db.sync-state.json"))),
            "{\n  \"files\": {\n    \"/a\": 1\n  }\n}\n");
}

TEST_F(SyncStateTest, KeepsWhatOthersWroteAndErasesOnlyWhatIsForgottenOrRetired) {
  auto state = load(R"({"files_v1": 1, "files_v2": {"erased": "1", "forgotten": "1"}, "unknown": true})");
  // Changes the file behind the loaded state, as another process would. It has to come between
  // load and save, so that the save meets an entry it has never seen.
  must(merge_into_sync_state(path, {{"files_v2", json::Object{{"theirs", "1"}}}}));

  auto& files = state.entries("files_v2");
  files.erase("erased");
  files.set("ours", "1");
  // Erasing an entry and forgetting its path both have to remove it from the file, although the
  // merge would otherwise keep an entry that only the file has.
  state.forget_paths("files_v2", files, std::vector<std::string>{"forgotten"});
  // Takes the section out of the state in memory only, so the file keeps it.
  state.take("unknown");
  state.save();
  EXPECT_EQ(stored(), R"({"files_v2":{"erased":"1","ours":"1","theirs":"1"},"unknown":true})");
}

TEST_F(SyncStateTest, EveryChangeReachesTheFileThoughTheSectionsAroundItAreNotComparedAgain) {
  const std::pair<std::function<void(SyncState&)>, std::string_view> changes[] = {
      {[](SyncState& state) {
         state.set("a", json::Object{{"x", "2"}});
       },
       R"({"a":{"x":"2"},"b":{"y":"1"}})"},
      {[](SyncState& state) { state.entries("a").set("z", "3"); }, R"({"a":{"x":"1","z":"3"},"b":{"y":"1"}})"},
      {[](SyncState& state) { state.forget_paths("a", state.entries("a"), std::vector<std::string>{"x"}); },
       R"({"a":{},"b":{"y":"1"}})"},
      {[](SyncState& state) {
         state.replace_entries("b", json::Object{{"w", "4"}});
       },
       R"({"a":{"x":"1"},"b":{"w":"4"}})"},
  };
  for (const auto& [change, expected] : changes) {
    auto state = load(R"({"a": {"x": "1"}, "b": {"y": "1"}})");
    // Once before anything has changed, and once after another section was written.
    for (const std::string_view before : {"0", "1"}) {
      state.set("c", before);
      state.save();
    }
    // Runs after two saves, so a section that was skipped as unchanged then must still be noticed
    // as changed now.
    change(state);
    state.save();
    // Drops the closing brace of the expected text and adds the section c, so
    // {"a":{},"b":{"y":"1"}} becomes {"a":{},"b":{"y":"1"},"c":"1"}.
    EXPECT_EQ(stored(), fmt::format("{},\"c\":\"1\"}}", expected.substr(0, expected.size() - 1)));
  }
}

TEST_F(SyncStateTest, CopiesTheSectionsThatDidNotChangeAsTheyWereRead) {
  // The strings and a key hold braces, a bracket, a quote and a backslash, which would mislead a
  // search for the end of a section that did not skip strings.
  const auto tricky = must(json::parse(
      R"({"braces": {"k}": "{[\"\\", "n": [1, -2, 2.5, true, false, null, [], {}]}, "empty": {}, "text": "a,b}"})"));
  const std::string pretty = json::to_pretty_text(tricky) + '\n';
  // The same content in the layout of a write and in compact form, then a text with a repeated
  // key, of which the last value counts.
  for (const std::string& text : {pretty, json::to_text(tricky), std::string(R"({"text": 1, "text": "a,b}"})")}) {
    SCOPED_TRACE(text);
    auto state = load(text);
    state.set("changed", 1);
    state.save();
    json::Object expected = *must(json::parse(text)).object();
    expected.set("changed", 1);
    const std::string written = must(read_file(path));
    EXPECT_EQ(must(json::parse(written)), json::Value(expected));
    // Only a file already in the layout of a write can be expected to come out byte for byte the
    // same.
    if (text != pretty) continue;
    EXPECT_EQ(written, json::to_pretty_text(json::Value(expected)) + '\n');
    // Later writes copy the texts of the earlier ones, and of the file as it was read, where they lie.
    for (const int later : {2, 3}) {
      state.set("changed", later);
      state.save();
      expected.set("changed", later);
      EXPECT_EQ(must(read_file(path)), json::to_pretty_text(json::Value(expected)) + '\n');
    }
  }
}

TEST_F(SyncStateTest, ParsesASectionWhenItIsFirstAskedForAndDropsOneThatIsNoJsonThen) {
  // Written at depth 1, as a section inside the file is, so that a can be copied as it stands.
  const std::string written = json::to_pretty_text(json::Value(json::Object({{"x", "1"}})), 1);
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    // A text in another form than a write's is read at once, so that it can be written afresh; "bad" is no JSON.
    testing::internal::CaptureStderr();
    // The two spaces before 2 put b in another form than a write's. The doubled braces are single
    // ones once formatted.
    auto state = load(fmt::format(R"({{"a": {}, "b": {{"y":  2}}, "bad": [1,]}})", written));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(state["a"]["x"].string(), "1");
    EXPECT_FALSE(state.contains("bad"));
    // The file must come out the same whether or not b was asked for.
    if (asked) {
      EXPECT_EQ(state["b"]["y"], json::Value(2u));
    }
    state.set("c", 1);
    state.save();
    EXPECT_EQ(must(read_file(path)),
              fmt::format("{{\n  \"a\": {},\n  \"b\": {{\n    \"y\": 2\n  }},\n  \"c\": 1\n}}\n", written));
  }
}

TEST_F(SyncStateTest, ObeysAListOfForgottenPathsInTheFile) {
  // The list names a in the section files, so that entry goes, and the list goes with it. The save
  // writes although the caller changed nothing.
  load(R"({"files": {"a": 1, "b": 1}, "files_v1": 1, "forgotten_paths": {"files": ["a"]}})").save();
  EXPECT_EQ(stored(), R"({"files":{"b":1},"files_v1":1})");
}

TEST_F(SyncStateTest, MakesUpForACheckpointThatFailed) {
  auto state = load("{}");
  state.set("offset", 5);
  {
    // Holding the lock makes the save wait its full 2 seconds and give up with a warning only. The
    // scope frees it for the next try.
    const auto held = must(lock_sync_state(path));
    testing::internal::CaptureStderr();
    state.save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zarvick: could not checkpoint sync state: sync-state lock remained busy for 2s\n");
  }
  // No new change is made, so this writes only if the failed save left the offset pending.
  state.save();
  EXPECT_EQ(stored(), R"({"offset":5})");
}

TEST_F(SyncStateTest, RemovesOnlyTheTemporariesOfEndedOrVeryOldWrites) {
  // The part before the dot is read as a process id. A young file goes if that process is not
  // running and stays if it is, or if there is no id to read. An old file goes in either case,
  // even one of this process.
  const struct {
    std::string suffix;
    bool old;
    bool stays;
  } cases[] = {
      {"2147483647.0", false, false},
      {"0.0", false, false},
      {fmt::format("{}.0", getpid()), false, true},
      {fmt::format("{}.1", getpid()), true, false},
      {"junk", false, true},
      {"old-junk", true, false},
  };
  for (const auto& [suffix, old, stays] : cases) {
    const auto temporary = path + ".tmp." + suffix;
    must(write_file(temporary, ""));
    // Access and modification times of one second after the epoch.
    constexpr utimbuf LONG_AGO{1, 1};
    if (old) utime(temporary.c_str(), &LONG_AGO);
    remove_stale_sync_state_temps(path);
    EXPECT_EQ(path_exists(temporary), stays) << suffix;
  }
}

json::Value cursor(uint64_t offset, FileGeneration generation, uint64_t mtime = 0,
                   std::optional<FileSettled> settled = {}) {
  return file_cursor_to_json({offset, generation, mtime, "hash", settled});
}

TEST(SyncStateMerge, TheMoreAdvancedPositionWinsFromEitherSide) {
  // The rewritten file wins over the first by its epoch, although it was observed earlier, at 5
  // against 10. The replaced one has another inode and wins by being observed last, at 20,
  // although its epoch is 0.
  constexpr FileGeneration FIRST{.device = 1, .inode = 1, .observed_at_ns = 10};
  constexpr FileGeneration REWRITTEN{.device = 1, .inode = 1, .observed_at_ns = 5, .rewrite_epoch = 1};
  constexpr FileGeneration REPLACED{.device = 1, .inode = 2, .observed_at_ns = 20};
  constexpr FileSettled EARLY{.settled_at_ms = 1}, LATE{.settled_at_ms = 2};
  // A bare number loses to any cursor here, even 500 to an offset of 1. Within one generation the
  // larger offset and the larger mtime are kept separately: 100 with mtime 9 and 200 with mtime 3
  // give 200 with 9. The settled mark belongs to its offset, so the one at 100 is not carried to
  // 200. At equal offsets the later mark wins.
  const struct {
    json::Value a, b, merged;
  } cases[] = {
      {10, 7, 10},
      {500, cursor(1, FIRST), cursor(1, FIRST)},
      {cursor(100, FIRST, 9, LATE), cursor(200, FIRST, 3), cursor(200, FIRST, 9)},
      {cursor(100, FIRST, 0, EARLY), cursor(100, FIRST, 0, LATE), cursor(100, FIRST, 0, LATE)},
      {cursor(100, FIRST), cursor(100, FIRST, 0, EARLY), cursor(100, FIRST, 0, EARLY)},
      {cursor(100, FIRST), cursor(1, REWRITTEN), cursor(1, REWRITTEN)},
      {cursor(100, REWRITTEN), cursor(1, REPLACED), cursor(1, REPLACED)},
  };
  for (const auto& [a, b, merged] : cases) {
    // Both orders must give the same result, or two processes that save in turn could undo each
    // other's progress.
    for (const auto& [old, incoming] : {std::pair(a, b), std::pair(b, a)}) {
      json::Object sections{{"file", old}};
      // The merge reports a change exactly when the old side was not already the result.
      EXPECT_EQ(merge_sync_state(sections, {{"file", incoming}}), old != merged);
      EXPECT_EQ(json::to_text(sections["file"]), json::to_text(merged));
    }
  }
}

}  // namespace
}  // namespace zarvick
