#include "sql/log_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "base/path.h"
#include "sql/connection.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

void overwrite(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

/// Leaves a database at `path` in write-ahead-log mode whose log holds committed frames and whose wal-index counts
/// them, as a writer that was killed leaves them.
void leave_log(const std::string& path, int rows) {
  auto writer = must(Connection::open(path, {.access = Access::Create}));
  must(writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (a)"));
  for (int row = 0; row < rows; ++row) must(writer.execute("INSERT INTO t VALUES (?1)", row));
  sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

/// The wal-index's header holds the count of frames at byte 16, twice: in each of its two copies of 48 bytes.
std::string with_frames_counted(std::string index, uint32_t frames) {
  for (const size_t copy : {0, 48}) std::memcpy(index.data() + copy + 16, &frames, sizeof frames);
  return index;
}

/// Holds a lock on bytes of a file in a child process, until the object goes.
class LockElsewhere {
 public:
  LockElsewhere(const std::string& path, short type, off_t start, off_t length) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      close(release_[1]);
      const int descriptor = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = length;
      const char held = fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &held, 1);
      char ignored = 0;
      (void)!read(release_[0], &ignored, 1);
      _exit(0);
    }
    char held = 0;
    if (read(ready[0], &held, 1) != 1 || held != 'y') throw std::runtime_error("the child took no lock");
    close(ready[0]);
    close(ready[1]);
    close(release_[0]);
  }

  ~LockElsewhere() {
    close(release_[1]);
    waitpid(child_, nullptr, 0);
  }

 private:
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

/// Every connection to a database in write-ahead-log mode holds a read lock on these bytes of its file.
LockElsewhere connection_elsewhere(const std::string& database) {
  return LockElsewhere(database, F_RDLCK, 0x40000002, 510);
}

/// A writer holds the first of the wal-index's locks, at byte 120 of the shared memory.
LockElsewhere writer_elsewhere(const std::string& database) {
  return LockElsewhere(database + "-shm", F_WRLCK, 120, 1);
}

/// The log of a transaction that spans several frames, without its last: one that commits nothing.
std::string log_without_its_commit(const std::string& path) {
  {
    auto writer = must(Connection::open(path, {.access = Access::Create}));
    must(writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
    must(writer.execute_script("BEGIN; CREATE TABLE t (a); INSERT INTO t VALUES (zeroblob(20000)); COMMIT"));
    sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  const std::string log = must(read_file(path + "-wal"));
  return log.substr(0, log.size() - (24 + 4096));
}

class LogIndex : public testing::Test {
 protected:
  LogIndex() {
    leave_log(path, 50);
    leave_log(other, 30);
    index = must(read_file(path + "-shm"));
  }

  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "store.db");
  std::string other = join_path(directory.path(), "other.db");
  std::string index;
};

TEST_F(LogIndex, TellsAnIndexOfAnotherLogFromTheIndexOfTheLogAtThePath) {
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "the index of the log beside it";
  EXPECT_TRUE(must(index_counts_frames_of_log(path)));
  const std::string own_log = must(read_file(path + "-wal"));
  std::filesystem::copy_file(other + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::AnotherLog) << "another database's log put in its place";
  EXPECT_FALSE(must(index_counts_frames_of_log(path)));
  {
    const auto reader = connection_elsewhere(path);
    EXPECT_EQ(must(index_beside(path)), IndexOfLog::AnotherLog)
        << "an index of frames under other salts, whoever keeps it";
  }

  std::string torn = index;
  torn[48 + 16] ^= 1;
  overwrite(path + "-shm", torn);
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "copies of the header that disagree are left to SQLite";

  overwrite(path + "-shm", index);
  overwrite(path + "-wal", own_log.substr(0, 32));
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "a log with no frame";
  std::filesystem::remove(path + "-wal");
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "no log";
  overwrite(path + "-wal", own_log);
  std::filesystem::remove(path + "-shm");
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "no index";
  EXPECT_FALSE(must(index_counts_frames_of_log(path)));
}

// Before anything reads at the path, the index tells whose frames it counts: a log put in the place of the one that it
// was built from, shorter or under other salts, is another log's to it.
TEST_F(LogIndex, TellsWhoseFramesTheIndexCounts) {
  EXPECT_EQ(must(frames_indexed_beside(path)), IndexedFrames::OfTheLog);
  const std::string own_log = must(read_file(path + "-wal"));
  std::filesystem::copy_file(other + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(must(frames_indexed_beside(path)), IndexedFrames::OfAnotherLog) << "another database's log";
  // Two frames of the log's first pages: the index counts more than are there.
  overwrite(path + "-wal", own_log.substr(0, 32 + 2 * (24 + 4096)));
  EXPECT_EQ(must(frames_indexed_beside(path)), IndexedFrames::OfAnotherLog) << "an earlier, shorter copy of the log";
  overwrite(path + "-wal", own_log);
  overwrite(path + "-shm", with_frames_counted(index, 0));
  EXPECT_EQ(must(frames_indexed_beside(path)), IndexedFrames::None) << "an index of no frames";
  std::filesystem::remove(path + "-shm");
  EXPECT_EQ(must(frames_indexed_beside(path)), IndexedFrames::None) << "no index";
}

// A writer that starts a log anew writes its salts into the log with the first frame, and into the index only as it
// commits: an index of no frames beside a log of other salts is the one that SQLite reads by, while the log commits
// nothing, and misses a commit once it does, whoever holds the file.
TEST_F(LogIndex, TellsAnIndexOfNoFramesByWhatTheLogAtThePathCommits) {
  overwrite(path + "-shm", with_frames_counted(index, 0));
  std::filesystem::copy_file(other + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::MissesCommit) << "a log that commits frames, and no one holds it";
  for (const auto& holder : {path, other}) {
    const auto reader = connection_elsewhere(holder);
    EXPECT_EQ(must(index_beside(path)), IndexOfLog::MissesCommit) << "a connection elsewhere holds " << holder;
  }
  {
    const auto writer = writer_elsewhere(path);
    EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "a writer at its commit tells the index next";
  }

  overwrite(path + "-wal", log_without_its_commit(join_path(directory.path(), "torn.db")));
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "a log whose frames commit nothing, as a killed writer's";
  const auto reader = connection_elsewhere(other);
  EXPECT_EQ(must(index_beside(path)), IndexOfLog::TheLog) << "whoever holds the file";
}

// Two copies of one log taken in turn share its salts and its first frames: an index of the earlier copy's frames is
// the later copy's only as far as it goes, and misses what the later one commits past them. One whose last frame is
// not the log's frame there counts another log's.
TEST_F(LogIndex, TellsAnIndexOfTheFirstFramesOfALogThatCommitsMore) {
  const std::string later = join_path(directory.path(), "later.db");
  auto writer = must(Connection::open(later, {.access = Access::Create}));
  must(writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (a)"));
  for (int row = 0; row < 10; ++row) must(writer.execute("INSERT INTO t VALUES (?1)", row));
  const std::string earlier_index = must(read_file(later + "-shm"));
  for (int row = 0; row < 10; ++row) must(writer.execute("INSERT INTO t VALUES (?1)", row));
  sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  must(writer.close());

  EXPECT_EQ(must(index_beside(later)), IndexOfLog::TheLog) << "the index of every frame";
  overwrite(later + "-shm", earlier_index);
  EXPECT_EQ(must(index_beside(later)), IndexOfLog::MissesCommit) << "the index of the earlier frames";
  EXPECT_TRUE(must(index_counts_frames_of_log(later))) << "it counts frames that the log holds";
  {
    const auto at_commit = writer_elsewhere(later);
    EXPECT_EQ(must(index_beside(later)), IndexOfLog::TheLog) << "a writer at its commit tells the index next";
  }
  // The running checksum of the last frame stands at byte 24 of each copy of the header.
  std::string other_checksum = earlier_index;
  for (const size_t copy : {0, 48}) other_checksum[copy + 24] ^= 1;
  overwrite(later + "-shm", other_checksum);
  EXPECT_EQ(must(index_beside(later)), IndexOfLog::AnotherLog) << "a last frame of another checksum";
  EXPECT_FALSE(must(index_counts_frames_of_log(later)));
}

}  // namespace
}  // namespace zarvick::sql
