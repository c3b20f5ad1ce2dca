#include "sql/log_commits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "base/path.h"
#include "sql/connection.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

constexpr size_t LOG_HEADER = 32;
constexpr size_t LOG_FRAME = 24 + 4096;

/// Writes the bytes over the file in place, as a writer of the log does: the file keeps its inode.
void write_in_place(const std::string& path, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_to_log(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file << bytes;
}

void write_log(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

/// The log of a database whose one transaction spans several frames: a row larger than a page, and its table.
std::string log_of_one_transaction(const std::string& path) {
  auto writer = must(Connection::open(path, {.access = Access::Create}));
  must(writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
  must(writer.execute_script("BEGIN; CREATE TABLE t (a); INSERT INTO t VALUES (zeroblob(20000)); COMMIT"));
  sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return must(read_file(path + "-wal"));
}

class LogCommits : public testing::Test {
 protected:
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string log = join_path(directory.path(), "copy-wal");
  std::string whole = log_of_one_transaction(join_path(directory.path(), "store.db"));
};

TEST_F(LogCommits, CountsATransactionOnlyWithItsLastFrame) {
  ASSERT_EQ((whole.size() - LOG_HEADER) % LOG_FRAME, 0U);
  const size_t frames = (whole.size() - LOG_HEADER) / LOG_FRAME;
  ASSERT_GE(frames, 3U) << "the transaction spans several frames";
  const std::string without_commit = whole.substr(0, whole.size() - LOG_FRAME);

  write_log(log, without_commit);
  EXPECT_FALSE(must(log_commits_frames(log))) << "a transaction without its last frame";
  EXPECT_FALSE(must(log_commits_frames(log))) << "looked at again, unchanged";
  append_to_log(log, whole.substr(without_commit.size(), LOG_FRAME / 2));
  EXPECT_FALSE(must(log_commits_frames(log))) << "its last frame cut short";
  append_to_log(log, whole.substr(without_commit.size() + LOG_FRAME / 2));
  EXPECT_TRUE(must(log_commits_frames(log))) << "read on as the log grew to hold the last frame";
  EXPECT_FALSE(must(log_commits_frames(join_path(directory.path(), "none-wal")))) << "no log";
}

TEST_F(LogCommits, ReadsNoFrameThatDoesNotContinueTheLog) {
  std::string spoiled = whole;
  spoiled[LOG_HEADER + 24 + 100] ^= 1;
  write_log(log, spoiled);
  EXPECT_FALSE(must(log_commits_frames(log))) << "a page that fails the checksum ends what is read";

  std::string other_salts = whole;
  other_salts[16] ^= 1;
  write_log(log, other_salts);
  EXPECT_FALSE(must(log_commits_frames(log))) << "a header that fails its checksum is no log's";

  write_log(log, std::string(whole.size(), '\0'));
  EXPECT_FALSE(must(log_commits_frames(log))) << "zeros";
}

TEST_F(LogCommits, ReadsALogStartedOverAnew) {
  write_log(log, whole.substr(0, whole.size() - LOG_FRAME));
  EXPECT_FALSE(must(log_commits_frames(log)));
  // Another log of one transaction, written over this one in place, as a writer that starts the log over does.
  const std::string next = log_of_one_transaction(join_path(directory.path(), "next.db"));
  ASSERT_NE(next.substr(16, 8), whole.substr(16, 8)) << "the logs have other salts";
  write_in_place(log, next);
  EXPECT_TRUE(must(log_commits_frames(log)));
}

}  // namespace
}  // namespace zarvick::sql
