/*
 * Exercises the SQLite connection wrapper: how values are bound and converted, how cached
 * statements are shared, and how transactions, schema probes, the hash function and the busy
 * delays behave. Most tests run on a fresh in-memory database with one table. The content version
 * test needs a file instead, because its two connections must see each other's commits.
 */
#include "sql/connection.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "sql/busy.h"
#include "sql/fnv_function.h"
#include "sql/probe.h"
#include "sql/transaction.h"
#include "support/result.h"

namespace zarvick::sql {
namespace {

using namespace std::string_literals;

class Sql : public testing::Test {
 protected:
  // The UNIQUE constraint makes SQLite keep an index on (a, b), which the schema probes look for.
  Sql() { must(db.execute_script("CREATE TABLE t (a, b, UNIQUE (a, b))")); }

  int64_t count() { return must(db.one<int64_t>("SELECT count(*) FROM t")); }

  // Room for only two cached statements, so that a handful of other queries is enough to push one
  // out.
  Connection db = must(Connection::open(":memory:", {.access = Access::Create, .cached_statements = 2}));
};

TEST_F(Sql, KeepsEmptyTextNulAndNullApart) {
  using Row = std::tuple<std::string, std::string, std::optional<std::string>>;
  // A default string_view has a null data pointer and must still be bound as empty text, not as
  // NULL. The suffix s keeps the NUL inside "a\0b"; as a plain literal it would become a string
  // that ends before it.
  EXPECT_EQ(must(db.one<Row>("SELECT ?, ?, ?", std::string_view(), "a\0b"s, std::nullopt)),
            Row("", "a\0b"s, std::nullopt));
  EXPECT_EQ(must(db.one<int64_t>("SELECT ? + ?", Arguments{1, true})), 2);
}

TEST_F(Sql, RefusesWhatItCannotConvertExactly) {
  EXPECT_FALSE(db.one<int64_t>("SELECT '1'"));
  EXPECT_FALSE(db.one<uint64_t>("SELECT -1"));
  // A lone byte FF is not valid UTF-8, though SQLite itself lets the cast pass.
  EXPECT_FALSE(db.one<std::string>("SELECT CAST(X'ff' AS TEXT)"));
  // SQLite's integers are signed with 64 bits, so the largest uint64_t has no exact counterpart.
  EXPECT_FALSE(db.one<int64_t>("SELECT ?", UINT64_MAX));
  // One argument for two parameters: SQLite would take the unbound one as NULL without a word.
  EXPECT_FALSE(db.one<int64_t>("SELECT ?, ?", 1));
  EXPECT_FALSE(db.execute("SELECT 1; SELECT 2"));
  // An empty result has an error kind of its own, so a caller can tell it from a failed query.
  EXPECT_TRUE(db.one<int64_t>("SELECT a FROM t").error().is(ErrorKind::NoRows));
}

TEST_F(Sql, ARunningQuerySurvivesItsTwinAndAFullCache) {
  must(db.execute("INSERT INTO t VALUES (1, 0), (2, 0)"));
  constexpr std::string_view SELECT = "SELECT a FROM t ORDER BY a";
  auto rows = must(db.query(SELECT));
  ASSERT_TRUE(must(rows.next()));
  // The same text is run to its end while the first query stands on row 1. Were both to share one
  // statement, this would reset the first.
  EXPECT_EQ(must(db.all<int64_t>(SELECT)), (std::vector<int64_t>{1, 2}));
  // Five more texts overflow the cache of two; the statement still in use must not be finalized
  // with those pushed out.
  for (int other = 0; other < 5; ++other) must(db.execute(fmt::format("SELECT {}", other)));
  ASSERT_TRUE(must(rows.next()));
  EXPECT_EQ(must(rows.read<int64_t>()), 2);
}

// The cache finds a long text by a hash of some of its bytes: texts of one length that differ in any other byte must
// still be statements of their own.
TEST_F(Sql, KeepsLongTextsThatDifferInOneByteApart) {
  constexpr int TERMS = 40;
  // Adds up 40 terms of which only the chosen one counts: for 3 the text holds "+03*1" among terms
  // times 0, and the sum is 3. Two digits for each term keep all texts at 208 characters.
  const auto text_choosing = [](int chosen) {
    std::string sql = "SELECT 0";
    for (int term = 1; term <= TERMS; ++term) sql += fmt::format("+{:02}*{}", term, term == chosen ? 1 : 0);
    return sql;
  };
  for (int chosen = 1; chosen <= TERMS; ++chosen) {
    // Asks for a neighbour in between and then for the first again. A statement mistaken for
    // another would answer with the other's number.
    for (const int asked : {chosen, chosen == 1 ? TERMS : chosen - 1, chosen}) {
      EXPECT_EQ(must(db.one<int64_t>(text_choosing(asked))), asked);
    }
  }
}

TEST_F(Sql, UndoesWhatIsNotCommitted) {
  {
    auto transaction = must(Transaction::immediate(db));
    must(db.execute("INSERT INTO t VALUES (1, 1)"));
    {
      // Neither guard is committed, so each undoes its work as its block ends: first the savepoint
      // drops the second row, then the transaction drops the first.
      auto savepoint = must(Savepoint::begin(db, "inner_work"));
      must(db.execute("INSERT INTO t VALUES (2, 2)"));
    }
    EXPECT_EQ(count(), 1);
  }
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(db.in_transaction());
}

TEST_F(Sql, ProbesTheSchema) {
  EXPECT_EQ(must(table_column_names(db, "t")), (ColumnNames{"a", "b"}));
  EXPECT_TRUE(must(column_leads_an_index(db, "t", "a")));
  // The index does contain b, but after a, so it cannot serve a search by b alone.
  EXPECT_FALSE(must(column_leads_an_index(db, "t", "b")));
}

TEST_F(Sql, HashesOnlyTextAndNull) {
  must(register_zarvick_fnv(db));
  EXPECT_EQ(must(db.one<int64_t>("SELECT zarvick_fnv(NULL)")), 69'346'085);
  EXPECT_EQ(must(db.one<int64_t>("SELECT zarvick_fnv('abc')")), 88'168'267);
  // An integer is refused rather than hashed as the text "1".
  EXPECT_FALSE(db.one<int64_t>("SELECT zarvick_fnv(1)"));
}

/// The version is remembered while this connection writes, when nobody else can commit; each way out of the
/// transaction lets the next one see what others committed meanwhile.
TEST(ContentVersion, MovesWithOtherWritersAfterEachWayOutOfAWriteTransaction) {
  const auto directory = must(TemporaryDirectory::create());
  const std::string path = join_path(directory.path(), "store.db");
  auto reader = must(Connection::open(path, {.access = Access::Create}));
  must(reader.execute_script("PRAGMA journal_mode = WAL; CREATE TABLE t (a)"));
  auto writer = must(Connection::open(path, {.access = Access::ReadWrite}));
  for (const bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "committed" : "rolled back");
    auto transaction = must(Transaction::immediate(reader));
    const ContentVersion writing = must(reader.content_version());
    must(reader.execute("INSERT INTO t VALUES (1)"));
    const ContentVersion written = must(reader.content_version());
    EXPECT_NE(written, writing);
    // SQLite's data_version moves only for commits of other connections, so another part of the
    // version must have told of the connection's own insert.
    EXPECT_EQ(written.data_version, writing.data_version);
    must(commits ? transaction.commit() : transaction.rollback());
    const ContentVersion after = must(reader.content_version());
    // Works only because the reader's transaction has ended, which frees the write lock. A version
    // still remembered from that transaction would hide this commit from the next check.
    must(writer.execute("INSERT INTO t VALUES (2)"));
    EXPECT_NE(must(reader.content_version()), after);
    // Beginning to write again must not bring back the old version either. Left uncommitted, this
    // transaction is rolled back at the end of the pass, so that the next pass can begin its own.
    auto next = must(Transaction::immediate(reader));
    EXPECT_NE(must(reader.content_version()), after);
  }
}

TEST(BusyHandler, GivesUpAfterAboutThirtySeconds) {
  int64_t total = 0;
  for (int attempts = 0; const auto delay = busy_delay_microseconds(attempts); ++attempts) total += *delay;
  // Together 30,133,500 microseconds, about 30.1 seconds; the loop ends at the first attempt that
  // is given no delay.
  EXPECT_EQ(total, 3'500 + 630'000 + 59 * 500'000);
}

}  // namespace
}  // namespace zarvick::sql
