/*
 * Checks how a database that belongs to another program is read without disturbing it. With no
 * sidecar files beside it, the database is read without locks, and the result counts only if the
 * file is confirmed unchanged afterwards; while the owner is connected, it is read with locks and
 * through the owner's log. The fixture leaves a closed database of two rows, and tests play the
 * owner by opening it for writing.
 */
#include "sql/foreign.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "base/file.h"
#include "base/path.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

class Foreign : public testing::Test {
 protected:
  /// An owner's database in WAL mode, closed, as an assistant that has ended leaves it.
  Foreign() {
    // The owner is the only connection, so closing it at the end of the constructor copies the log
    // into the file and removes the "-wal" and "-shm" files.
    auto owner = must(Connection::open(path, {.access = Access::Create}));
    must(
        owner.execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1), (2); CREATE "
                             "VIEW v AS SELECT a FROM t"));
  }

  bool has_sidecars() const { return path_exists(path + "-wal") || path_exists(path + "-shm"); }

  // Must stand before the path, which is made from it and which the constructor already uses.
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "owner.db");
};

TEST_F(Foreign, ReadsWithoutMakingAnyFileBesideTheDatabase) {
  ASSERT_FALSE(has_sidecars());
  {
    auto database = must(open_foreign_database(path));
    EXPECT_EQ(must(database.one<int64_t>("SELECT sum(a) FROM t")), 3);
  }
  // Looked at after the reader has closed: neither opening, reading nor closing may leave a file
  // behind.
  EXPECT_FALSE(has_sidecars());
  EXPECT_FALSE(must(has_writer_sidecar(path)));
}

TEST_F(Foreign, RefusesViewsAndWrites) {
  auto database = must(open_foreign_database(path));
  // Refused although the view reads nothing but t, which may itself be queried.
  EXPECT_EQ(error_of(database.one<int64_t>("SELECT a FROM v")), "access to v.a is prohibited");
  EXPECT_FALSE(database.execute("INSERT INTO t VALUES (3)"));
  EXPECT_EQ(must(database.one<int64_t>("SELECT count(*) FROM t")), 2);
}

TEST_F(Foreign, InterruptsAStepThatRunsTooLong) {
  auto database = must(open_foreign_database(path, {.step_milliseconds = 50}));
  const auto started = std::chrono::steady_clock::now();
  // The recursion has no end and count(*) gives no row before it, so the whole query is a single
  // step that only the limit can stop.
  const auto endless =
      database.one<int64_t>("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  EXPECT_EQ(error_of(endless), "interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The interruption ends that one query; the connection remains usable.
  EXPECT_EQ(must(database.one<int64_t>("SELECT count(*) FROM t")), 2);
}

/// The owner coming back: it opens the database, commits and closes, which copies its log into the file.
void write_as_owner(const std::string& path) {
  auto owner = must(Connection::open(path, {.access = Access::ReadWrite}));
  must(owner.execute("INSERT INTO t VALUES (3)"));
}

TEST_F(Foreign, ThrowsAwayAReadWithoutLocksOnceTheOwnerHasWritten) {
  auto unlocked = must(open_foreign_database(path));
  EXPECT_TRUE(confirm_unchanged(unlocked));
  write_as_owner(path);
  // The owner has come and gone and its sidecars with it, so their absence cannot show that the
  // file was written. The confirmation has to notice the change in the database itself.
  ASSERT_FALSE(has_sidecars());
  const auto verdict = confirm_unchanged(unlocked);
  ASSERT_FALSE(verdict);
  EXPECT_TRUE(verdict.error().is(ErrorKind::Overwritten));
  EXPECT_NE(error_of(verdict).find(path), std::string::npos);

  int attempts = 0;
  // The owner writes after the first attempt has opened the database, so that attempt is not
  // confirmed and the read runs again. The second counts 4 rows: two of the fixture, one from the
  // write above and one from the first attempt.
  const auto read = read_again_if_written([&]() -> Result<int64_t> {
    auto database = TRY(open_foreign_database(path));
    if (++attempts == 1) write_as_owner(path);
    return confirmed(database, [&] { return database.one<int64_t>("SELECT count(*) FROM t"); });
  });
  EXPECT_EQ(must(read), 4);
  EXPECT_EQ(attempts, 2);
}

TEST_F(Foreign, ReadsWithLocksWhileTheOwnerIsConnected) {
  auto owner = must(Connection::open(path, {.access = Access::ReadWrite}));
  // Without checkpoints the new rows stay in the log, where a reader of the database file alone
  // would miss them.
  must(owner.execute("PRAGMA wal_autocheckpoint = 0"));
  must(owner.execute("INSERT INTO t VALUES (3)"));
  auto locked = must(open_foreign_database(path));
  must(owner.execute("INSERT INTO t VALUES (4)"));
  // A commit of the owner does not spoil a read with locks: the connection sees it, and counts the
  // row added after it was opened as well.
  EXPECT_TRUE(confirm_unchanged(locked));
  EXPECT_EQ(must(locked.one<int64_t>("SELECT count(*) FROM t")), 4);
}

TEST_F(Foreign, LooksForTheSidecarsBesideTheTargetOfALink) {
  const std::string link = join_path(directory.path(), "link.db");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  // SQLite follows the link and keeps its sidecars beside the target, so names made from the link
  // would point at files that do not exist.
  EXPECT_EQ(sidecar_base(link), path);
  EXPECT_EQ(write_ahead_log_path(link), path + "-wal");
  EXPECT_EQ(sidecar_base(path), path);

  auto owner = must(Connection::open(path, {.access = Access::ReadWrite}));
  must(owner.execute("PRAGMA wal_autocheckpoint = 0"));
  must(owner.execute("INSERT INTO t VALUES (3)"));
  EXPECT_TRUE(must(has_writer_sidecar(link)));
  auto database = must(open_foreign_database(link));
  // The third row is only in the log beside the target, so a count of 3 shows that the log was
  // found through the link.
  EXPECT_EQ(must(database.one<int64_t>("SELECT count(*) FROM t")), 3);
}

TEST_F(Foreign, RefusesWhatIsNoDatabase) {
  // As long as a page but without SQLite's header, the file is refused on opening and not only at
  // the first query.
  must(write_file(path, std::string(4096, 'x')));
  EXPECT_EQ(error_of(open_foreign_database(path)), "file is not a database");
}

}  // namespace
}  // namespace zarvick::sql
