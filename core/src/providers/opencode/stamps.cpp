/*
 * Reduces a database, and every session in it, to texts that differ once something has changed,
 * without parsing a message or part. For sessions, one grouped query sums up the messages and
 * another the parts, each into a map by session id. The session rows are then read one by one and
 * joined to both maps in memory, so the maps have to be complete before the first row. For the
 * whole database the state of two files is enough, and no query runs.
 */
#include "providers/opencode/stamps.h"

#include <algorithm>
#include <map>

#include "base/file.h"
#include "base/number.h"
#include "base/quote.h"
#include "base/time.h"
#include "json/write.h"
#include "sql/foreign.h"
#include "sql/select_list.h"
#include "sweep/field_hash.h"

// The constants and the spelling of every text here are those of existing sync states.
namespace zarvick::opencode {
namespace {

constexpr int64_t SETTLING_MS = 2000;
// The two seeds differ so that a store key and a session stamp are hashed from different starting
// points.
constexpr uint64_t STORE_KEY_SEED = 0x1f8aa3e405999630;
constexpr uint64_t SESSION_STAMP_SEED = 0x8abacbb7084f00f3;

std::string opencode_key_hash(uint64_t seed, std::string_view first, std::string_view second) {
  return fmt::format("{:016x}", hash_fields(seed, {first, second}));
}

/// What one session has in `message` or in `part`.
struct Aggregate {
  // These follow the order of the query's columns after the session id. The hashes are added up
  // because a sum is the same in whatever order SQLite visits the rows.
  int64_t count = 0;
  std::optional<int64_t> last_update_ms;
  int64_t hash_sum = 0;
  RECORD_FIELDS(count, last_update_ms, hash_sum)
};

using Aggregates = std::map<std::string, Aggregate, std::less<>>;

std::string describe(int64_t number) { return fmt::format("{}", number); }

// Device and inode tell a file that was replaced from one that was written in place, even when
// size and time agree.
std::string describe(const FileStat& file) {
  return fmt::format("SyncStateStamp {{ device: {}, inode: {}, len: {}, mtime_ns: {} }}", file.device, file.inode,
                     file.size, file.stamp_mtime_ns());
}

// Keeps an absent value apart from zero: 0 gives "Some(0)", nothing gives "None".
template <class T>
std::string describe_optional(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", describe(*value)) : "None";
}

std::string describe(const Aggregate& rows) {
  return fmt::format("({}, {}, {})", rows.count, describe_optional(rows.last_update_ms), rows.hash_sum);
}

// The loop variable is unsigned, so the bytes 01 ff give "1, 255" and not a negative number.
std::string describe_bytes(std::string_view bytes) {
  std::vector<std::string> numbers;
  for (const unsigned char byte : bytes) numbers.push_back(describe(byte));
  return join(numbers, ", ");
}

// The type is part of the text, so a column that changes from the integer 1 to the text "1"
// changes the description.
std::string describe_column(const sql::ValueView& value) {
  switch (value.type) {
    case sql::Type::Integer:
      return fmt::format("Integer({})", value.integer);
    case sql::Type::Real:
      return fmt::format("Real({})", json::to_text(json::Value(value.real)));
    case sql::Type::Text:
      return fmt::format("Text({})", debug_quoted(value.bytes));
    case sql::Type::Blob:
      return fmt::format("Blob([{}])", describe_bytes(value.bytes));
    case sql::Type::Null:
      break;
  }
  return "Null";
}

/// How to sum up a table, which the texts call `t`, by session.
struct AggregateQuery {
  // All four are borrowed for one call. The three texts are pasted into the SQL as they are, so
  // they have to be fixed expressions and must not carry data.
  const sql::ColumnNames& columns;
  std::string_view from;
  std::string_view session_id;
  std::string_view row_identity;
};

Result<Aggregates> read_aggregates(sql::Connection& connection, const AggregateQuery& table) {
  // Without the column, "NULL" stands in everywhere: the latest time is absent and each row's data
  // is hashed in full. A row p1 with time 1700 and 20 bytes of data hashes "p1|1700|20"; without a
  // time it hashes "p1||" and the data. A length of -1 tells missing data from empty data, which
  // has length 0.
  const std::string_view time = table.columns.contains("time_updated") ? "t.time_updated" : "NULL";
  // A row that says when it changed contributes only the length of its data, which SQLite knows without reading it.
  const std::string query = fmt::format(
      "SELECT {0}, COUNT(*), MAX({1}), SUM(zarvick_fnv({2} || '|' || COALESCE(CAST({1} AS TEXT), '') || '|' || "
      "CASE WHEN {1} IS NULL THEN COALESCE(t.data, '') ELSE COALESCE(octet_length(t.data), -1) END)) "
      "FROM {3} GROUP BY {0}",
      table.session_id, time, table.row_identity, table.from);
  const auto rows = TRY(connection.all<std::pair<std::string, Aggregate>>(query));
  return Aggregates(rows.begin(), rows.end());
}

Result<Aggregates> message_aggregates(Database& database) {
  if (!database.schema.has_messages()) return {};
  return read_aggregates(database.connection, {database.schema.message, "message t", "t.session_id", "t.id"});
}

// Parts are grouped by their own session column if an index begins with it. Otherwise the session
// is that of the message they belong to, and a part whose message has no row is not counted.
Result<Aggregates> part_aggregates(Database& database) {
  // Includes the message, so a part that moves to another message changes the sum.
  constexpr std::string_view IDENTITY = "t.id || '|' || t.message_id";
  const Schema& schema = database.schema;
  if (!schema.has_parts()) return {};
  if (schema.parts_indexed_by_session) {
    return read_aggregates(database.connection, {schema.part, "part t", "t.session_id", IDENTITY});
  }
  if (!sql::has_all_columns(schema.message, {"id", "session_id"})) return {};
  return read_aggregates(database.connection,
                         {schema.part, "part t JOIN message m ON m.id = t.message_id", "m.session_id", IDENTITY});
}

/// Takes the columns as they are stored, so that an odd one fails only the read of its own session.
Result<SessionState> session_state(const sql::Statement& row, Aggregates& messages, Aggregates& parts) {
  // Positions in the column list of select_sessions, where column 0 is the id. Reordering that
  // list means changing these too.
  constexpr int TIME_COLUMNS[] = {3, 4};
  std::string id = TRY(row.get<std::string>(0));
  std::vector<std::string> columns;
  for (int column = 1; column < row.column_count(); ++column) columns.push_back(describe_column(row.column(column)));
  // Indexing adds an empty aggregate for a session without rows, which is why the maps are not
  // const. A session with two messages and no parts ends in, say, "|m(2, Some(1700), 99)|p(0,
  // None, 0)".
  std::string description =
      fmt::format("({})|m{}|p{}", join(columns, ", "), describe(messages[id]), describe(parts[id]));

  auto last_update = max_present(messages[id].last_update_ms, parts[id].last_update_ms);
  // A time that cannot be read as an integer is left out here instead of failing the session.
  for (const int column : TIME_COLUMNS) last_update = max_present(last_update, ok(row.get<int64_t>(column)));
  return SessionState{std::move(id), std::move(description), last_update.value_or(0)};
}

}  // namespace

// The limit is included: written at 10000, a file is settling at 12000 and no longer at 12001. A
// time in the future gives a negative difference and counts as settling.
bool is_settling(int64_t written_ms, int64_t now_ms) { return saturating_sub(now_ms, written_ms) <= SETTLING_MS; }

std::string store_key(std::string_view path) { return opencode_key_hash(STORE_KEY_SEED, path, ""); }

std::string session_stamp(std::string_view generation, std::string_view state) {
  return opencode_key_hash(SESSION_STAMP_SEED, generation, state);
}

std::optional<std::string> opencode_database_stamp(std::string_view generation, const std::string& path) {
  const auto file = ok(stat_path(path));
  if (!file) return std::nullopt;
  // A log that is missing is no obstacle; it is described as "None".
  const auto log = ok(stat_path(sql::write_ahead_log_path(path)));
  // In write-ahead mode a commit goes to the log and may leave the main file untouched until a
  // checkpoint, so the later of the two times counts.
  const auto written_ms = max_present(file->mtime_ms(), log ? log->mtime_ms() : std::nullopt);
  if (is_settling(written_ms.value_or(0), current_time_ms())) return std::nullopt;
  return fmt::format("{}:{}:{}", generation, describe(*file), describe_optional(log));
}

Result<std::vector<SessionState>> opencode_session_stamps(Database& database) {
  std::vector<SessionState> states;
  if (!database.schema.has_sessions()) return states;
  // One pass over each table serves all sessions, instead of a query for each session.
  Aggregates messages = TRY(message_aggregates(database));
  Aggregates parts = TRY(part_aggregates(database));
  auto rows = TRY(database.connection.query(select_sessions(database.schema)));
  while (TRY(rows.next())) states.push_back(TRY(session_state(rows, messages, parts)));
  return states;
}

}  // namespace zarvick::opencode
