#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "sql/connection.h"
#include "sql/file_system.h"
#include "sql/transaction.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

/// A statement keeps the pages it changes in a journal, in memory up to a bound of some MiB and in a temporary file
/// beyond it. A statement that changes many more pages than that (12,000 rows of 1 KB) must succeed, and one that fails
/// at its last row must leave every row as it was.
TEST(StatementJournal, OutgrowsMemoryAndStillUndoes) {
  const auto directory = must(TemporaryDirectory::create());
  auto db = must(Connection::open(join_path(directory.path(), "store.db"), {.access = Access::Create}));
  must(
      db.execute_script("PRAGMA journal_mode = WAL;"
                        "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, pad BLOB NOT NULL);"
                        "WITH RECURSIVE i(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM i WHERE id < 12000)"
                        "  INSERT INTO t SELECT id, id, zeroblob(1000) FROM i;"));
  const auto rows_where = [&](std::string_view condition) {
    return must(db.one<int64_t>(fmt::format("SELECT count(*) FROM t WHERE {}", condition)));
  };

  auto transaction = must(Transaction::immediate(db));
  const auto failed =
      db.execute("UPDATE t SET n = CASE id WHEN 12000 THEN NULL ELSE n + 1 END, pad = randomblob(1000)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sqlite_code(), SQLITE_CONSTRAINT_NOTNULL) << failed.error().text();
  EXPECT_EQ(rows_where("n = id AND pad = zeroblob(1000)"), 12000);

  must(db.execute("UPDATE t SET n = n + 1, pad = randomblob(1000)"));
  must(transaction.commit());
  EXPECT_EQ(rows_where("n = id + 1 AND length(pad) = 1000 AND pad != zeroblob(1000)"), 12000);
}

/// SQLite keeps the log open by its descriptor: the log that a connection holds is the file that was at the path as it
/// opened it, also once another file, which begins alike, takes its place.
TEST(LogFile, KnowsWhichFileItWasAsItWasOpened) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "store.db");
  auto db = must(Connection::open(path, {.access = Access::Create}));
  must(db.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (a)"));
  sqlite3_file* log = nullptr;
  ASSERT_EQ(sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log), SQLITE_OK);
  const auto held = must(stat_path(path + "-wal"));
  const auto opened = opened_log(log);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (OpenedFile{.device = held.device, .inode = held.inode}));

  must(write_file(path + "-wal.copy", must(read_file(path + "-wal"))));
  must(rename_file(path + "-wal.copy", path + "-wal"));
  EXPECT_NE(must(stat_path(path + "-wal")).inode, held.inode);
  EXPECT_EQ(*opened_log(log), *opened) << "the file put in its place is another";
  EXPECT_FALSE(opened_log(nullptr));
}

/// Runs `read` and answers whether it opened the FIFO at `fifo` to read it. Such an open waits for a writer, which
/// comes a second later, lest the test wait for ever.
template <class Read>
bool opens_to_read(const std::string& fifo, Read read) {
  std::atomic<bool> done = false;
  std::atomic<bool> opened = false;
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) continue;
      // Succeeds only while a reader has the FIFO open.
      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        opened = true;
        ::close(fd);
      }
    }
  });
  read();
  done = true;
  writer.join();
  return opened;
}

/// A connection that has read a file in rollback mode looks for a hot journal as each read after begins. A FIFO at the
/// journal's path is no journal: it is neither opened, which would wait, nor deleted, as a connection that may write
/// deletes a journal beside a file of no pages. Beside a page, where a journal would be read, the read fails.
TEST(SpecialFile, AtTheJournalIsNeitherOpenedNorDeleted) {
  for (const bool paged : {false, true}) {
    const auto directory = must(TemporaryDirectory::create());
    const std::string path = join_path(directory.path(), "store.db");
    if (paged) {
      must(must(Connection::open(path, {.access = Access::Create})).execute_script("PRAGMA user_version = 1"));
    } else {
      must(write_file(path, ""));
    }
    auto db = must(Connection::open(path, {.access = Access::ReadWrite}));
    must(db.execute_script("PRAGMA schema_version"));
    ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);

    Result<int64_t> read = 0;
    EXPECT_FALSE(opens_to_read(path + "-journal", [&] { read = db.one<int64_t>("PRAGMA schema_version"); }));
    EXPECT_EQ(read.has_value(), !paged) << (read ? "" : read.error().text());
    const auto status = stat_path(path + "-journal");
    EXPECT_TRUE(status && status->type == FileType::Other) << "paged: " << paged;
  }
}

/// Makes a socket file at the path, which stays once its descriptor is closed.
void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

/// SQLite opens the log and the wal-index as it first reads a file in write-ahead-log mode, the wal-index through the
/// system file's shared memory, which the module's file system does not see; it fails a read so with an error that
/// names neither, as "unable to open database file" or "disk I/O error". A FIFO or a socket at either fails the open of
/// every connection by its name instead, and stays.
TEST(SpecialFile, AtTheLogOrTheWalIndexFailsTheOpenByName) {
  for (const std::string suffix : {"-wal", "-shm"}) {
    for (const bool fifo : {true, false}) {
      const auto directory = must(TemporaryDirectory::create());
      const std::string path = join_path(directory.path(), "store.db");
      must(must(Connection::open(path, {.access = Access::Create}))
               .execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (a)"));
      const std::string place = path + suffix;
      if (fifo) {
        ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
      } else {
        make_socket(place);
      }
      for (const Access access : {Access::ReadOnly, Access::ReadWrite, Access::Create}) {
        const auto opened = Connection::open(path, {.access = access});
        ASSERT_FALSE(opened) << place;
        EXPECT_EQ(opened.error().text(), place + " is not a regular file");
      }
      const auto status = lstat_path(place);
      EXPECT_TRUE(status && status->type == FileType::Other) << place;
    }
  }
}

}  // namespace
}  // namespace zarvick::sql
