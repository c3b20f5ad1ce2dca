/*
 * Checks that sections stored under later names are moved back to their earlier ones once, and
 * that a record in the file then stops it from happening again. The handovers are run on a loaded
 * state, which is saved and compared as compact text.
 */
#include "ingest/sync_upgrade.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/result.h"

namespace zarvick {
namespace {

// Returning the entry keeps it, and returning absent drops it.
json::Value keeps_only_current(const json::Value& entry) {
  return entry == json::Value("current") ? entry : json::Value::absent();
}

constexpr std::string_view OUTDATED[] = {"files_v3"};
// Two handovers share the record for stamps, so closing it after the first must not keep the
// second from running.
constexpr SectionHandover HANDOVERS[] = {
    {.record = "files_taken_back", .section = "files_v1", .carried = "files_v4", .dropped = OUTDATED},
    {.record = "stamps_taken_back", .section = "stamps_v1", .earlier_entry = keeps_only_current},
    {.record = "stamps_taken_back", .section = "reads_v1"},
    {.record = "gone_taken_back", .section = "gone_v1", .carried = "gone_v2"},
};

class SyncUpgradeTest : public testing::Test {
 protected:
  SyncState load() { return SyncState::load(path, {}); }
  std::string stored() { return json::to_text(must(json::parse(must(read_file(path))))); }

  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = sync_state_path(join_path(directory.path(), "store.db"));
};

TEST_F(SyncUpgradeTest, TakesBackEachSectionOnceAndLeavesNoOtherNameInTheFile) {
  must(write_file(path, R"({"files_v1": {"/old": "1"}, "files_v3": {"/a": "3"}, "files_v4": {"/a": "4", "/b": "4"},
                            "stamps_v1": {"/x": "current", "/y": "stale"}, "reads_v1": {"/z": "1"}, "other": 1})"));
  auto state = load();
  EXPECT_TRUE(has_open_handover(state, HANDOVERS));
  // The entries of files_v4 replace those of files_v1, so /old is gone, and files_v3 is dropped.
  // The filter leaves /x in stamps_v1. reads_v1 has neither a later section nor a filter and ends
  // up empty. For gone_v1 there is nothing to move, so only its record is written.
  take_over_sections(state, HANDOVERS);
  EXPECT_FALSE(has_open_handover(state, HANDOVERS));
  EXPECT_FALSE(state.contains("files_v4"));
  state.save();
  EXPECT_EQ(stored(),
            R"({"files_taken_back":1,"files_v1":{"/a":"4","/b":"4"},"gone_taken_back":1,"other":1,"reads_v1":{},)"
            R"("stamps_taken_back":1,"stamps_v1":{"/x":"current"}})");

  // A later name that turns up once the record is closed is no longer taken back.
  must(write_file(path, R"({"files_taken_back": 1, "files_v1": {"/a": "1"}, "files_v4": {"/a": "4"}})"));
  auto later = load();
  take_over_sections(later, HANDOVERS);
  // The record is already 1, so the value "4" under the later name is ignored.
  EXPECT_EQ(json::to_text(later["files_v1"]), R"({"/a":"1"})");
}

}  // namespace
}  // namespace zarvick
