// What a path filter selects of the sources that lay a session out as a folder.

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "providers/cursor/roots.h"
#include "providers/grok/listing.h"
#include "providers/muse/roots.h"
#include "support/result.h"

namespace zarvick {
namespace {

// Lays out empty files in a temporary root. Their names and places are enough, because the
// listings under test are judged by paths and ids alone.
class NarrowedListing : public testing::Test {
 protected:
  const std::string& root() const { return directory_.path(); }

  std::string create(std::string_view name) {
    const std::string path = join_path(root(), name);
    must(create_directories(*parent_path(path)));
    must(write_file(path, ""));
    return path;
  }

  // The path need not exist, so a filter may name a directory, a missing file or something outside
  // the layout.
  PathFilter only(std::string_view name) const { return Paths{join_path(root(), name)}; }

 private:
  TemporaryDirectory directory_ = must(TemporaryDirectory::create());
};

TEST_F(NarrowedListing, CursorSelectsByDepth) {
  for (const auto name : {"a/a.jsonl", "a/subagents/k.jsonl", "a/subagents/l.jsonl", "b/b.jsonl"}) {
    create(join_path("p/agent-transcripts", name));
  }
  create("q/agent-transcripts/c/c.jsonl");
  // Each id is one letter, and the expected text also fixes the order of discovery. An entry above
  // a session selects it with its subagents, "a/notes" selects just the session itself, and
  // "a/subagents" just the subagents.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "aklbc"},
      {"p", "aklb"},
      {"p/agent-transcripts", "aklb"},
      {"p/agent-transcripts/a", "akl"},
      {"p/agent-transcripts/a/notes", "a"},
      {"p/agent-transcripts/a/subagents", "kl"},
      {"p/agent-transcripts/a/subagents/l.jsonl", "l"},
      {"p/terminals", ""},
      {"/elsewhere", ""},
  };
  for (const auto& [entry, expected] : cases) {
    std::string ids;
    for (const auto& found : must(cursor::discover_cursor_project(root(), only(entry)))) ids += found.session_id;
    EXPECT_EQ(ids, expected) << entry;
  }
}

TEST_F(NarrowedListing, AMuseSubagentSelectsItsSession) {
  const Paths session{create("a/session.jsonl")};
  // Neither "session-2.jsonl" nor the subagent's own log may be listed, and b lies outside the
  // filter.
  for (const auto name : {"a/subagent/k/session.jsonl", "a/session-2.jsonl", "b/session.jsonl"}) create(name);
  EXPECT_EQ(must(muse::collect_muse_session_logs(root(), only("a/subagent/k/session.jsonl"))), session);
  EXPECT_EQ(must(muse::collect_muse_session_logs(root(), only("/elsewhere"))), Paths());
}

TEST_F(NarrowedListing, GrokRemembersOnlyAWholeListingAndOnlyForOneSweep) {
  const Paths first{create("p/a/chat_history.jsonl")};
  auto memo = grok::begin_sweep_inventory();
  EXPECT_EQ(must(grok::collect_grok_chat_histories(root(), std::nullopt)), first);
  // Created after the whole listing was remembered. The narrowed call still finds it, so it does
  // not answer from the memo, and the whole listing after it still gives the first answer, so it
  // does not replace the memo either.
  const Paths second{create("p/b/chat_history.jsonl")};
  EXPECT_EQ(must(grok::collect_grok_chat_histories(root(), only("p/b/subagents/k.json"))), second);
  EXPECT_EQ(must(grok::collect_grok_chat_histories(root(), std::nullopt)), first);
  // Ending the memo makes the next whole listing look at the disk again.
  memo.reset();
  EXPECT_EQ(must(grok::collect_grok_chat_histories(root(), std::nullopt)).size(), 2u);
}

}  // namespace
}  // namespace zarvick
