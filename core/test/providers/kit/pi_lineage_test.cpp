/*
 * Checks on real files that a subagent is told by its place on disk, and that a remembered listing
 * takes precedence over the disk.
 */
#include "providers/kit/pi_family/lineage.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "support/result.h"
#include "transcript/status_memo.h"

namespace zarvick::kit::pi_family {
namespace {

TEST(PiLineage, AFileLiesAmongSubagentsWhenItsDirectoryHasASessionFileBesideIt) {
  const auto directory = must(TemporaryDirectory::create());
  const auto file = [&](std::string_view name) { return join_path(directory.path(), name); };
  for (const auto name : {"s.jsonl", "s/agent.jsonl", "t/other.jsonl"}) {
    must(create_directories(*parent_path(file(name))));
    must(write_file(file(name), "{}\n"));
  }
  EXPECT_TRUE(lies_among_subagents(file("s/agent.jsonl")));
  EXPECT_FALSE(lies_among_subagents(file("t/other.jsonl")));
  {
    // Inside a sync, a directory that a walk listed answers from that listing, as the walk found it.
    const StatusMemoScope memo;
    must(recall_directory_listing(directory.path()));
    // Written after the listing was remembered, so "t" still seems to have no session file beside
    // it. Once the memo's scope ends, the same question finds the new file.
    must(write_file(file("t.jsonl"), "{}\n"));
    EXPECT_FALSE(lies_among_subagents(file("t/other.jsonl")));
    EXPECT_TRUE(lies_among_subagents(file("s/agent.jsonl")));
  }
  EXPECT_TRUE(lies_among_subagents(file("t/other.jsonl")));
}

}  // namespace
}  // namespace zarvick::kit::pi_family
