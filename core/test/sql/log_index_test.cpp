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

/// Holds a read lock on the bytes of a database file that every connection to it holds, in a child process, as a
/// connection of another process to that file does, until the object goes.
class ConnectionElsewhere {
 public:
  explicit ConnectionElsewhere(const std::string& database) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      close(release_[1]);
      const int descriptor = open(database.c_str(), O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0x40000002;
      lock.l_len = 510;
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

  ~ConnectionElsewhere() {
    close(release_[1]);
    waitpid(child_, nullptr, 0);
  }

 private:
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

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
  EXPECT_FALSE(must(index_counts_another_log(path))) << "the index of the log beside it";
  const std::string own_log = must(read_file(path + "-wal"));
  std::filesystem::copy_file(other + "-wal", path + "-wal", std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(must(index_counts_another_log(path))) << "another database's log put in its place";

  // A writer that starts a log anew writes its salts into the log with the first frame, and into the index only as it
  // commits: one killed before then leaves an index of no frames beside a log of other salts.
  overwrite(path + "-shm", with_frames_counted(index, 0));
  EXPECT_TRUE(must(index_counts_another_log(path))) << "an index of no frames that no connection to the file keeps";
  {
    const ConnectionElsewhere reader(other);
    EXPECT_TRUE(must(index_counts_another_log(path))) << "an index of no frames kept by connections to another file";
  }
  {
    const ConnectionElsewhere reader(path);
    EXPECT_FALSE(must(index_counts_another_log(path))) << "an index of no frames that a connection to the file keeps";
  }
  overwrite(path + "-shm", index);
  {
    const ConnectionElsewhere reader(path);
    EXPECT_TRUE(must(index_counts_another_log(path))) << "an index of frames under other salts, whoever keeps it";
  }
  overwrite(path + "-shm", with_frames_counted(index, 0));

  std::string torn = index;
  torn[48 + 16] ^= 1;
  overwrite(path + "-shm", torn);
  EXPECT_FALSE(must(index_counts_another_log(path))) << "copies of the header that disagree are left to SQLite";

  overwrite(path + "-shm", index);
  overwrite(path + "-wal", own_log.substr(0, 32));
  EXPECT_FALSE(must(index_counts_another_log(path))) << "a log with no frame";
  std::filesystem::remove(path + "-wal");
  EXPECT_FALSE(must(index_counts_another_log(path))) << "no log";
  overwrite(path + "-wal", own_log);
  std::filesystem::remove(path + "-shm");
  EXPECT_FALSE(must(index_counts_another_log(path))) << "no index";
}

}  // namespace
}  // namespace zarvick::sql
