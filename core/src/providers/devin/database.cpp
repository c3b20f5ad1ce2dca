/*
 * Reads sessions out of a Devin SQLite database and fits each query on `sessions` to the columns
 * that the table has. `over` probes those columns once; the listing, the fingerprint and the load
 * then build their SQL from them under one visibility condition. The fingerprint covers the same
 * sources as `load`: the session row, its nodes, its tool call states and the transcript file. A
 * column that is added to `load` must therefore be added to the hashes too, or changes to it go
 * unnoticed.
 */
#include "providers/devin/database.h"

#include <tuple>

#include "base/file.h"
#include "base/text.h"
#include "json/record.h"
#include "sql/select_list.h"
#include "transcript/locator.h"
#include "transcript/read.h"

namespace zarvick::devin {
namespace {

using OptionalText = std::optional<std::string>;

// Each field is wrapped in COALESCE because `||` with a NULL gives NULL, and SUM would then skip
// the row. The '|' between fields keeps "ab" and "c" apart from "a" and "bc". zarvick_fnv is no
// SQLite built-in, so the connection must have it registered.
constexpr std::string_view SUM_UP_NODES = R"(
  SELECT COUNT(*), COALESCE(MAX(row_id), 0), COALESCE(SUM(row_id), 0), COALESCE(SUM(zarvick_fnv(
    CAST(row_id AS TEXT) || '|' || CAST(node_id AS TEXT) || '|' || CAST(COALESCE(parent_node_id, -1) AS TEXT) || '|' ||
    COALESCE(chat_message, '') || '|' || COALESCE(metadata, '') || '|' || COALESCE(CAST(created_at AS TEXT), ''))), 0)
  FROM message_nodes WHERE session_id = ?1)";

// The sum of rowids notices a row that was deleted and inserted again with the same text. That
// matters because `load_tool_call_states` lets the highest rowid win.
constexpr std::string_view SUM_UP_TOOL_CALL_STATES = R"(
  SELECT COUNT(*), COALESCE(SUM(rowid), 0), COALESCE(SUM(zarvick_fnv(
    COALESCE(tool_call_id, '') || '|' || COALESCE(tool_call_json, '') || '|' ||
    COALESCE(tool_call_update_json, ''))), 0)
  FROM tool_call_state WHERE session_id = ?1)";

// A transcript that is missing or cannot be examined is stamped "absent" instead of failing, so
// the fingerprint changes once the file appears.
std::string transcript_stamp(const Root& root, std::string_view session_id) {
  const auto path = root.find_transcript(session_id);
  const auto file = path ? ok(stat_regular_file(*path)) : std::nullopt;
  return file ? file->stamp : "absent";
}

Result<TranscriptEnvelope> read_envelope(std::string_view path) {
  return json::parse_as<TranscriptEnvelope>(TRY(read_bounded_transcript(path)));
}

}  // namespace

Result<bool> devin_tables_present(sql::Connection& connection) {
  return TRY(sql::table_exists(connection, "sessions")) && TRY(sql::table_exists(connection, "message_nodes"));
}

Database::Database(sql::Connection connection, Root root, sql::ColumnNames columns)
    : connection_(std::move(connection)), root_(std::move(root)), columns_(std::move(columns)) {}

Result<Database> Database::over(sql::Connection connection, Root root) {
  // The columns must be read before the connection is moved into the Database.
  auto columns = TRY(sql::table_column_names(connection, "sessions"));
  return Database(std::move(connection), std::move(root), std::move(columns));
}

std::string_view Database::is_visible() const {
  // A NULL in `hidden` counts as visible. Without the column every session is visible, and "1=1"
  // keeps the SQL valid wherever the condition follows an AND.
  return columns_.contains("hidden") ? "COALESCE(hidden, 0) = 0" : "1=1";
}

Result<std::vector<std::string>> Database::session_ids() {
  // SQLite sorts NULL lowest, so sessions without a creation time come first. The id breaks ties,
  // which keeps the order stable.
  return connection_.all<std::string>(
      fmt::format("SELECT id FROM sessions WHERE id <> '' AND {} ORDER BY {} ASC, id ASC", is_visible(),
                  sql::column_or_null(columns_, "created_at")));
}

// Builds a query for two numbers: the time of last activity, and one hash over the other columns.
std::string Database::session_hash_query() const {
  std::string texts;
  for (const std::string_view column :
       {"title", "working_directory", "workspace_dirs", "model", "agent_mode", "backend_type", "metadata"}) {
    // Each piece ends in an open `||`, as in "COALESCE(title, '') || '|' || ", so the query below
    // must close the expression with one more operand, which is created_at.
    texts += fmt::format("COALESCE({}, '') || '|' || ", sql::column_or_null(columns_, column));
  }
  return fmt::format("SELECT COALESCE({}, 0), zarvick_fnv({}COALESCE({}, -1)) FROM sessions WHERE id = ?1 AND {}",
                     sql::column_or_null(columns_, "last_activity_at"), texts,
                     sql::column_or_null(columns_, "created_at"), is_visible());
}

Result<OptionalText> Database::fingerprint(std::string_view session_id) {
  using ThreeSums = std::tuple<int64_t, int64_t, int64_t>;
  const auto row = TRY(connection_.find<std::pair<int64_t, int64_t>>(session_hash_query(), session_id));
  if (!row) return std::nullopt;
  // An aggregate without GROUP BY gives exactly one row, so `one` holds even for a session without
  // nodes, which yields zeros.
  const auto [nodes, last_node, node_rows, node_hashes] =
      TRY(connection_.one<std::tuple<int64_t, int64_t, int64_t, int64_t>>(SUM_UP_NODES, session_id));
  // Older databases lack the table.
  const auto [states, state_rows, state_hashes] =
      connection_.one<ThreeSums>(SUM_UP_TOOL_CALL_STATES, session_id).value_or(ThreeSums());
  // Two nodes with row ids 6 and 7 and no tool call states contribute "2:7:13", their hash sum and
  // "0:0:0". The transcript's stamp follows the last '|'.
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}|{}", row->first, row->second, nodes, last_node, node_rows, node_hashes,
                     states, state_rows, state_hashes, transcript_stamp(root_, session_id));
}

Result<std::optional<LoadedSession>> Database::load(std::string_view session_id) {
  // The columns stand in the order of SessionRow's fields, after the id that the query puts first.
  // Keep the two in step.
  const std::string list =
      sql::select_list(columns_, {"title", "working_directory", "backend_type", "model", "agent_mode", "created_at",
                                  "last_activity_at", "workspace_dirs", "metadata"});
  auto row = TRY(connection_.find<SessionRow>(
      fmt::format("SELECT id, {} FROM sessions WHERE id = ?1 AND {}", list, is_visible()), session_id));
  if (!row) return std::nullopt;

  // The session row goes in first because both loaders take the id from it, and `load_nodes` its
  // fallback time as well.
  LoadedSession loaded{.session = std::move(*row)};
  TRY(load_nodes(loaded));
  TRY(load_tool_call_states(loaded));
  if (const auto path = root_.find_transcript(session_id)) {
    // The envelope only adds to what the database holds: the session is read without one that cannot be, which is
    // no failure and goes unnamed.
    auto envelope = read_envelope(*path);
    // A cancelled read has to end the load. Otherwise it would pass for a session without a
    // transcript.
    if (!envelope && envelope.error().is(ErrorKind::Cancelled)) return fail(std::move(envelope.error()));
    loaded.transcript = std::move(envelope).value_or(TranscriptEnvelope());
  }
  return loaded;
}

// The node order decides the order of writing, and so which assistant text ends up as the
// session's last.
Result<void> Database::load_nodes(LoadedSession& loaded) {
  auto rows =
      TRY(connection_.query("SELECT node_id, parent_node_id, created_at, chat_message, metadata FROM message_nodes "
                            "WHERE session_id = ?1 ORDER BY node_id ASC, row_id ASC",
                            loaded.session.id));
  while (TRY(rows.next())) {
    const auto [id, parent_id, created_at, chat_message, metadata] =
        TRY(rows.read<int64_t, std::optional<int64_t>, std::optional<int64_t>, OptionalText, OptionalText>());
    // A node's created_at of 1700 becomes 1700000. A node without one takes the session's creation
    // time, else its last activity, else 0.
    loaded.nodes.push_back({.node_id = id,
                            .parent_node_id = parent_id,
                            .ts_ms = seconds_to_ms(created_at).value_or(loaded.session.default_ms()),
                            .chat_message = parse_column(chat_message),
                            .metadata = parse_column(metadata)});
  }
  return {};
}

Result<void> Database::load_tool_call_states(LoadedSession& loaded) {
  // A table that does not exist has no columns, so this leaves the map empty without an error.
  if (TRY(sql::table_column_names(connection_, "tool_call_state")).empty()) return {};
  auto rows =
      TRY(connection_.query("SELECT tool_call_id, tool_call_json, tool_call_update_json FROM tool_call_state "
                            "WHERE session_id = ?1 ORDER BY rowid ASC",
                            loaded.session.id));
  while (TRY(rows.next())) {
    const auto [id, call, update] = TRY(rows.read<std::string, OptionalText, OptionalText>());
    // When an id occurs twice, the row with the higher rowid replaces the earlier one.
    loaded.tool_call_states[id] = {parse_column(call), parse_column(update)};
  }
  return {};
}

}  // namespace zarvick::devin
