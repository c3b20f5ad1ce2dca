/*
 * Checks the store's upkeep helpers against real files, SQLite locks and shell scripts: sizes as
 * text, the demand for free space, the write-ahead log checkpoint and the diagnosis of a blocked
 * database. The diagnosis finds its process tools through PATH, so scripts written into the test
 * directory can answer in their place.
 */
#include <gtest/gtest.h>

#include "base/environment.h"
#include "sql/transaction.h"
#include "support/test_store.h"
#include "sweep/contention.h"
#include "sweep/free_space.h"
#include "sweep/wal_checkpoint.h"

namespace zarvick {
namespace {

struct StoreHealth : TestStore {
  void write_program(std::string_view name, std::string_view script) {
    must(write_new_file(join_path(directory.path(), name), fmt::format("#!/bin/sh\n{}\n", script), 0755));
  }
};

TEST(ByteSize, UsesTheLargestUnitUpToGigabytes) {
  EXPECT_EQ(format_byte_size(1023), "1023 B");
  EXPECT_EQ(format_byte_size(1024), "1.0 KB");
  EXPECT_EQ(format_byte_size(FREE_SPACE_FLOOR - 1), "512.0 MB");
  EXPECT_EQ(format_byte_size(1536 * 1024 * MEBIBYTE), "1536.0 GB");
}

TEST_F(StoreHealth, RefusesAFullVolumeButNotOneThatCannotBeMeasured) {
  const auto future_store = join_path(directory.path(), "future.db");
  EXPECT_TRUE(require_free_space(future_store, 1));
  // 2^62 bytes divided by 2^30 is 2^32, the 4294967296.0 GB in the message.
  EXPECT_TRUE(error_of(require_free_space(future_store, 1ULL << 62))
                  .contains(fmt::format(" free on the volume holding {} (need 4294967296.0 GB). ", future_store)));
  // The parent directory does not exist, so there is no volume to measure and even this demand
  // passes.
  EXPECT_TRUE(require_free_space(join_path(directory.path(), "missing/store.db"), 1ULL << 62));
}

TEST_F(StoreHealth, TruncatesTheLogWhenItIsLargeUnlessAReaderPinsItPastTheBudget) {
  auto reader = must(open_store_read_only(path));
  auto snapshot = must(sql::Transaction::deferred(reader));
  // A deferred transaction takes its snapshot at its first read; without this query the reader
  // would pin nothing and the checkpoint could complete.
  must(reader.has_row("SELECT 1 FROM sessions"));
  run("INSERT INTO sessions (source, session_id) VALUES ('pi', 'a')");
  const auto pinned = checkpoint_wal(store, path, 0);
  EXPECT_TRUE(pinned.truncate_attempted && !pinned.complete);
  EXPECT_GT(pinned.wal_size, 0u);

  must(snapshot.rollback());
  // A log exactly as large as the budget is left alone; one byte less of budget brings the
  // truncation.
  const auto small = checkpoint_wal(store, path, pinned.wal_size);
  EXPECT_TRUE(small.complete && !small.truncate_attempted);
  const auto large = checkpoint_wal(store, path, pinned.wal_size - 1);
  EXPECT_TRUE(large.complete && large.truncate_attempted);
  EXPECT_EQ(large.wal_size, 0u);
}

TEST_F(StoreHealth, NamesAStoppedProcessThatHasABlockedDatabaseOpen) {
  write_program("lsof", R"([ "$1 $2" = "-t --" ] && printf '4194305\n4194306\n')");
  // The fourth argument is the pid. Only the second pid that lsof lists is reported as stopped,
  // and only its state word reaches the message, not its command.
  write_program("ps", R"([ "$4" = 4194306 ] && echo 'Tl  editor --wait' || echo 'S  node')");
  const EnvironmentScope environment(std::make_shared<std::vector<std::string>>(1, "PATH=" + directory.path()));
  const auto writer = must(sql::Transaction::immediate(store));
  EXPECT_EQ(
      diagnose_lock_contention(path, Error("busy", ErrorKind::Busy)).text(),
      "zarvick contention diagnostic: write capability probe is still blocked: database is locked; pid 4194306 is "
      "Tl with the database open; if it owns the transaction it cannot release it until resumed (kill -CONT "
      "4194306): busy");
  EXPECT_EQ(diagnose_lock_contention(path, Error("full")).text(), "full");
}

TEST_F(StoreHealth, TheProbeNeverCreatesAnAssistantsDatabase) {
  const auto theirs = join_path(directory.path(), "theirs.db");
  // Nobody holds a lock on the test's own store here, so a blocked answer shows that the probe
  // went to the database named in the error.
  const auto error = diagnose_lock_contention(path, Error::source_database(theirs, Error("busy", ErrorKind::Busy)));
  EXPECT_TRUE(error.message().contains("write capability probe is still blocked: "));
  EXPECT_FALSE(path_exists(theirs));
}

}  // namespace
}  // namespace zarvick
