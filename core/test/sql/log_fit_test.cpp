#include "sql/log_fit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/file.h"
#include "base/path.h"
#include "sql/connection.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

/// Rows `from` to `to` of a table with an index, in one transaction.
void add_rows(Connection& database, int from, int to) {
  must(database.execute_script("BEGIN"));
  for (int row = from; row < to; ++row) {
    must(database.execute("INSERT INTO t (a, b) VALUES (?1, printf('%.*c', 200, char(65 + ?1 % 26)))", row));
  }
  must(database.execute_script("COMMIT"));
}

/// A store's history, as a folder holds it: `older`, a copy of the file some transactions before the log began;
/// `base`, a copy of the file that the log continues; and the file, with a log that holds committed frames, left as a
/// writer that another program's read outlived leaves it.
class LogFit : public testing::Test {
 protected:
  LogFit() {
    auto writer = must(Connection::open(path, {.access = Access::Create}));
    must(
        writer.execute_script("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                              "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX t_b ON t (b)"));
    add_rows(writer, 0, 2000);
    must(writer.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    copy(path, older);
    add_rows(writer, 2000, 2300);
    must(writer.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    copy(path, base);
    // Frames of a few pages of the file: those of the rows added and changed, and of the index.
    add_rows(writer, 2300, 2320);
    must(writer.execute("UPDATE t SET b = b || 'x' WHERE a IN (7, 1500, 2100)"));
    // As the last connection closes, SQLite would copy the log into the file.
    sqlite3_db_config(writer.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }

  /// A folder that holds `file` in the store's place, beside a copy of the log.
  std::string beside_the_log(const std::string& file, std::string_view name) {
    const std::string folder = join_path(directory.path(), name);
    std::filesystem::create_directory(folder);
    const std::string copied = join_path(folder, "store.db");
    copy(file, copied);
    copy(path + "-wal", copied + "-wal");
    return copied;
  }

  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "store.db");
  std::string older = join_path(directory.path(), "older.db");
  std::string base = join_path(directory.path(), "base.db");
};

TEST_F(LogFit, TellsTheFileThatTheLogContinuesFromAnotherFile) {
  const uint64_t log_size = bytes_of(path + "-wal").size();
  ASSERT_GT(log_size, 32 + 24 + 4096);
  ASSERT_LT(log_size * 4, std::filesystem::file_size(path)) << "the log holds a few of the file's pages";
  {
    auto other = must(Connection::open(join_path(directory.path(), "other.db"), {.access = Access::Create}));
    must(other.execute_script("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT); CREATE INDEX t_b ON t (b)"));
    add_rows(other, 0, 300);
  }
  const struct {
    std::string_view name;
    std::string file;
    sql::LogFit fit;
  } cases[] = {
      {"a copy of the folder", path, sql::LogFit::Fits},
      // It reads as the later state that the log holds.
      {"the file that the log continues", base, sql::LogFit::Fits},
      {"a file some transactions older", older, sql::LogFit::Foreign},
      {"another database", join_path(directory.path(), "other.db"), sql::LogFit::Foreign},
  };
  for (const auto& [name, file, fit] : cases) {
    SCOPED_TRACE(name);
    const std::string copied = beside_the_log(file, name);
    const std::string file_bytes = bytes_of(copied);
    const std::string log_bytes = bytes_of(copied + "-wal");
    EXPECT_EQ(must(judge_log_fit(copied)), fit);
    EXPECT_EQ(bytes_of(copied), file_bytes) << "the file is as it was";
    EXPECT_EQ(bytes_of(copied + "-wal"), log_bytes) << "the log is as it was";
  }
}

TEST_F(LogFit, LeavesUndecidedAFileThatIsDamagedAlone) {
  const std::string copied = beside_the_log(older, "damaged");
  // The header of the file, which the log holds anew since the file grew.
  std::fstream file(copied, std::ios::binary | std::ios::in | std::ios::out);
  file << std::string(100, '\xff');
  file.close();
  EXPECT_EQ(must(judge_log_fit(copied)), sql::LogFit::Undecided);
}

}  // namespace
}  // namespace zarvick::sql
