// What the store calls cannot reach, because each of them opens, drains and commits in one go.

#include "change_feed/changes.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "store/open.h"
#include "support/result.h"

namespace zarvick {
namespace {

using Mode = SessionStore::Mode;

// The connection is a temporary, so it goes back to the pool when the statement ends and the next
// call can be given the same one.
void use(ReadPool& pool, std::string_view script) { must((*must(pool.open_read_connection())).execute_script(script)); }

// A setting of the connection's own tells it from a new one.
void mark(ReadPool& pool) { use(pool, "PRAGMA cache_size = 77"); }
bool is_marked(ReadPool& pool) {
  return must((*must(pool.open_read_connection())).one<int64_t>("PRAGMA cache_size")) == 77;
}

class ChangesTest : public testing::Test {
 protected:
  // Opens a connection of its own for each script, so to the drains and pools under test these are
  // writes from outside.
  void write(std::string_view script) { must(must(open_store(path_)).execute_script(script)); }

  void add_prompts(std::initializer_list<std::string_view> prompts) {
    for (const auto prompt : prompts) {
      write(fmt::format("INSERT INTO history (source, prompt, timestamp_ms) VALUES ('claude', '{}', 1)", prompt));
    }
  }

  // The error of a refused open surfaces here, since value() throws on a failed result.
  SessionStore handle(Mode mode) { return open_store_for_session_call(path_, mode).value(); }

  Changes drain(Mode mode, ChangeQuery query) {
    return changes_since({}, handle(mode), Watermark::START, std::move(query)).value();
  }

  static std::string next_prompt(Changes& changes) {
    const auto change = changes.next_change().value();
    return change ? std::get<PromptRecord>(change->upsert.value().payload).prompt : "the end";
  }

  // Must stay declared before path_, which is built from it.
  const TemporaryDirectory directory_ = must(TemporaryDirectory::create());
  const std::string path_ = join_path(directory_.path(), "store.db");
};

TEST_F(ChangesTest, RowsWrittenBetweenBatchesAreLeftToTheNextDrain) {
  add_prompts({"a", "changed", "deleted", "d"});
  // A limit of 1 makes each row a batch of its own, which leaves room to write between two
  // batches.
  auto changes = drain(Mode::ReadOnly, {.limit = 1});
  EXPECT_EQ(next_prompt(changes), "a");
  EXPECT_EQ(changes.position().revision, 1u);

  // The drain opened with four revisions in the store. The update gives "changed" a revision past
  // that point, the deletion leaves nothing to deliver for "deleted", and "e" is newer still. What
  // remains is "d" at revision 4, where the position ends.
  write("UPDATE history SET project = 'p' WHERE prompt = 'changed'; DELETE FROM history WHERE prompt = 'deleted'");
  add_prompts({"e"});
  EXPECT_EQ(next_prompt(changes), "d");
  EXPECT_EQ(next_prompt(changes), "the end");
  EXPECT_EQ(changes.position().revision, 4u);
}

TEST_F(ChangesTest, ACommitNeedsAConsumerAndAWritableHandle) {
  EXPECT_EQ(drain(Mode::Writable, {}).commit().error().code, NativeErrorCode::InvalidArgument);
  EXPECT_EQ(drain(Mode::ReadOnly, {.consumer = "c"}).commit().error().code, NativeErrorCode::UnsupportedOperation);
}

TEST_F(ChangesTest, ACommitIsRefusedWhenTheStoreWasResetOrReplacedSinceTheDrainOpened) {
  write("UPDATE change_feed_store SET epoch = 5");
  add_prompts({"a"});
  auto changes = drain(Mode::Writable, {.consumer = "c"});
  EXPECT_EQ(next_prompt(changes), "a");

  // Puts the head of the store behind the position 1 that the drain has reached, as after a reset.
  write("UPDATE observation_clock SET version = 0");
  EXPECT_TRUE(changes.commit().error().message.starts_with("commit: position 1 is ahead of the store head 0;"));
  // With the head back at 1 the position is valid again, so the refusal can come only from the
  // epoch.
  write("UPDATE observation_clock SET version = 1; UPDATE change_feed_store SET epoch = 7");
  EXPECT_TRUE(changes.commit().error().message.starts_with("commit: the drain read the database with epoch 5, but"));
  // Neither refused commit may leave a cursor behind.
  EXPECT_FALSE(must(must(open_store(path_)).has_row("SELECT 1 FROM consumer_cursors")));
}

TEST_F(ChangesTest, APooledConnectionNoticesThatTheFeedWentStale) {
  const auto store = handle(Mode::Writable);
  // This first call succeeds and leaves a connection in the pool of the same handle, so the second
  // one must notice the dropped trigger in spite of that earlier success.
  ASSERT_TRUE(changes_since({}, store, Watermark::START, {}));
  write("DROP TRIGGER change_feed_history_insert");
  EXPECT_TRUE(changes_since({}, store, Watermark::START, {}).error().message.contains("predates the change-feed"));
}

TEST_F(ChangesTest, AConnectionIsReusedOnlyOutsideATransactionAndOnTheSameFile) {
  const auto pool = handle(Mode::Writable).readers;
  mark(*pool);
  EXPECT_TRUE(is_marked(*pool));
  // The connection goes back with its transaction still open. Reused, it would keep reading an old
  // state, so the next one must be new and without the mark.
  use(*pool, "BEGIN");
  EXPECT_FALSE(is_marked(*pool));

  mark(*pool);
  const auto other = join_path(directory_.path(), "other.db");
  must(open_store(other));
  // The path stays the same but now names another file, while a pooled connection would still have
  // the old one open.
  must(rename_file(other, path_));
  EXPECT_FALSE(is_marked(*pool));
}

TEST_F(ChangesTest, AUriIsPooledByTheFileThatItNames) {
  add_prompts({"a"});
  const auto store = open_store_for_session_call("file:" + path_ + "?cache=private", Mode::ReadOnly).value();
  mark(*store.readers);
  EXPECT_TRUE(is_marked(*store.readers));
}

}  // namespace
}  // namespace zarvick
