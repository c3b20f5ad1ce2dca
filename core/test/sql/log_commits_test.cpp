#include "sql/log_commits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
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

uint32_t big_endian_at(const std::string& bytes, size_t at) {
  const auto* word = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 | uint32_t{word[2]} << 8 | uint32_t{word[3]};
}

void put_big_endian(std::string& bytes, size_t at, uint32_t word) {
  for (size_t byte = 0; byte < 4; ++byte) bytes[at + byte] = static_cast<char>(word >> (24 - 8 * byte));
}

/// The log with the checksum of each frame made anew, as SQLite chains them from the header's: whatever its frames
/// hold, each continues the log.
std::string chained(std::string log) {
  const bool big_endian_words = (big_endian_at(log, 0) & 1) != 0;
  const auto word = [&](size_t at) {
    uint32_t native = 0;
    std::memcpy(&native, log.data() + at, sizeof native);
    return big_endian_words ? big_endian_at(log, at) : native;
  };
  uint32_t first = big_endian_at(log, 24);
  uint32_t second = big_endian_at(log, 28);
  const auto add = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += 8) {
      first += word(at) + second;
      second += word(at + 4) + first;
    }
  };
  for (size_t frame = LOG_HEADER; frame + LOG_FRAME <= log.size(); frame += LOG_FRAME) {
    add(frame, frame + 8);
    add(frame + 24, frame + LOG_FRAME);
    put_big_endian(log, frame + 16, first);
    put_big_endian(log, frame + 20, second);
  }
  return log;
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

// SQLite writes a page of a transaction that has not committed again in place, over that page's frame, and at the
// commit rewrites the checksums of the frames from the first that it wrote again: a look while the transaction was open
// read frames that no longer are.
TEST_F(LogCommits, ReadsAgainTheFramesOfATransactionThatWroteThemAgainAsItCommitted) {
  std::string open = whole.substr(0, whole.size() - LOG_FRAME);
  open[LOG_HEADER + LOG_FRAME + 24 + 100] ^= 1;
  write_log(log, chained(open));
  EXPECT_FALSE(must(log_commits_frames(log))) << "the transaction before its commit, another page in its second frame";
  write_in_place(log, whole);
  EXPECT_TRUE(must(log_commits_frames(log))) << "committed, its second frame and the checksums after it written again";
}

// A look can come while a writer puts in a frame over older bytes of the log, once its header is written and before its
// page is, or while a transaction at its commit has put in its last frame and not yet written again the checksums from
// the first frame whose page it wrote again. The log keeps its size, and the frame that did not continue it then does.
TEST_F(LogCommits, ReadsAgainAFrameThatDidNotContinueTheLogOnceItIsWrittenOverInPlace) {
  std::string other_page = whole;
  other_page[LOG_HEADER + LOG_FRAME + 24 + 100] ^= 1;
  const struct {
    const char* writer;
    const char* log;
    std::string then;
  } writes[] = {
      {.writer = "its page after its header", .log = "page-wal", .then = whole},
      {.writer = "the checksums at the commit", .log = "checksums-wal", .then = chained(other_page)},
  };
  for (const auto& [writer, name, then] : writes) {
    const std::string log = join_path(directory.path(), name);
    write_log(log, other_page);
    EXPECT_FALSE(must(log_commits_frames(log))) << writer << ": the second frame does not continue the log";
    EXPECT_FALSE(must(log_commits_frames(log))) << writer << ": looked at again, unchanged";
    write_in_place(log, then);
    EXPECT_TRUE(must(log_commits_frames(log))) << writer << ": written over in place";
  }
}

// A writer after one that was killed before its commit puts its frames over those that the killed one left, from the
// first past the index's end, and the log need not grow.
TEST_F(LogCommits, ReadsTheFramesOfAWriterOverThoseOfOneKilledBeforeItsCommit) {
  std::string killed = whole + whole.substr(whole.size() - LOG_FRAME);
  for (size_t frame = LOG_HEADER; frame < killed.size(); frame += LOG_FRAME) put_big_endian(killed, frame + 4, 0);
  killed[LOG_HEADER + 24 + 100] ^= 1;
  write_log(log, chained(killed));
  EXPECT_FALSE(must(log_commits_frames(log))) << "frames of no commit, one more than the next writer's";
  write_in_place(log, whole);
  EXPECT_TRUE(must(log_commits_frames(log))) << "the next writer's transaction over them";
}

}  // namespace
}  // namespace zarvick::sql
