/*
 * Deletes or moves stored rows that a record no longer accounts for. Rows filed under a known
 * record key are found by one condition for each table, after a single query has told whether
 * there is anything to retire. Rows filed under a number are found by comparing whole sets of
 * events, because the record itself does not tell the number. History rows are handled apart, by
 * looking for another session that has the same prompt at the same time. No function here opens a
 * transaction, so a caller that needs several steps to stand or fall together has to hold one.
 */
#include "providers/claude/retire.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ingest/presence.h"

namespace zarvick::claude {
namespace {

// In all of these, ?1 is the session.

struct RecordRowSet {
  std::string_view table;
  // Formatted into the SQL as text, so it must stay a constant. Its numbered parameters let the
  // probe and the deletion use the same string with the same two arguments.
  std::string_view condition;
};

/// The rows of the record ?2. Uids are found by range: ';' follows ':'.
constexpr RecordRowSet RECORD_ROW_SETS[] = {
    {"session_events", "source = 'claude' AND session_id = ?1 AND event_uid >= ?2 || ':' AND event_uid < ?2 || ';'"},
    {"tool_calls", "source = 'claude' AND session_id = ?1 AND message_id = ?2"},
    {"file_edits", "source = 'claude' AND session_id = ?1 AND message_id = ?2"},
    {"session_markers", "source = 'claude' AND session_id = ?1 AND marker_uid >= ?2 || ':' AND marker_uid < ?2 || ';'"},
};

/// The rows whose message id is ?2, a colon and nothing but digits, all of which sort before a second colon.
constexpr std::string_view NUMBERED_ROWS =
    "source = 'claude' AND session_id = ?1 AND message_id >= ?2 || ':' AND message_id < ?2 || '::' "
    "AND substr(message_id, length(?2) + 2) NOT GLOB '*[^0-9]*'";

// Builds one SELECT that ORs an EXISTS test for each table. Rows whose location is neither 'local'
// nor 'both' do not count.
std::string claude_message_local_rows_sql(bool exclude_own_marker) {
  std::vector<std::string> tests;
  for (const auto& [table, condition] : RECORD_ROW_SETS) {
    // Only the record marker itself is exempt: for the key "k", the uid "k:marker" is passed over,
    // while any other marker from "k:" up to "k;" still counts.
    const bool excludes = exclude_own_marker && table == "session_markers";
    tests.push_back(fmt::format("EXISTS(SELECT 1 FROM {} WHERE ({}){} AND location IN ('local', 'both'))", table,
                                condition, excludes ? " AND marker_uid <> ?2 || ':marker'" : ""));
  }
  return "SELECT " + join(tests, " OR ");
}

/// What tells one stored event from another when its uid cannot.
struct StoredEventSignature {
  // These fields stand in the order of the columns that retire_numbered_events selects after
  // message_id; change both together. The defaulted comparison serves for sorting as well as for
  // the test of equality.
  std::optional<std::string> text;
  std::optional<int64_t> ts_ms;
  std::string role;
  std::string kind;
  std::optional<std::string> model;
  std::optional<std::string> token_json;

  RECORD_FIELDS(text, ts_ms, role, kind, model, token_json)
  auto operator<=>(const StoredEventSignature&) const = default;
};

using Signatures = std::vector<StoredEventSignature>;

// The time, model and usage come from the record's context, so all events of one record share them
// and differ only in text, role and kind.
Signatures sorted_signatures(const RecordRows& rows) {
  const ClaudeRecordContext& context = rows.context;
  Signatures signatures;
  for (const RowChange& change : rows.changes) {
    const Event* event = std::get_if<Event>(&change);
    if (!event || event->text == "") continue;
    signatures.push_back({event->text, context.ts_ms, std::string(name_of(event->role)),
                          std::string(name_of(event->kind)), owned(context.model), context.usage});
  }
  // Sorted lists can be compared whatever order the events were stored in. Duplicates stay, so two
  // equal events match only a message that has both.
  std::ranges::sort(signatures);
  return signatures;
}

Result<void> retire_numbered_events(sql::Connection& store, std::string_view session_id, std::string_view prefix,
                                    const Signatures& wanted) {
  // For the prefix "p", the id "p:12" passes, since substr starts at position 3 and yields "12".
  // The id "p:12:0" also lies in the range, but its second colon fails the digit test.
  const std::string query = fmt::format(
      "SELECT message_id, text, ts_ms, role, kind, model, token_json FROM session_events WHERE {}", NUMBERED_ROWS);
  std::map<std::string, Signatures> messages;
  for (auto& [id, signature] :
       TRY(store.all<std::pair<std::string, StoredEventSignature>>(query, session_id, prefix))) {
    messages[id].push_back(std::move(signature));
  }
  // Must precede the comparison below, because `wanted` is sorted too.
  for (auto& [id, signatures] : messages) std::ranges::sort(signatures);
  std::erase_if(messages, [&](const auto& message) { return message.second != wanted; });
  // With two or more equal messages nothing tells which one was this record, so none is touched.
  if (messages.size() != 1) return {};
  TRY(drop_location_rows(store, "session_events", "source = 'claude' AND session_id = ?1 AND message_id = ?2",
                         {session_id, messages.begin()->first}));
  return {};
}

}  // namespace

Result<void> retire_local_claude_record_rows(sql::Connection& store, std::string_view session_id, std::string_view key,
                                             bool keep_own_marker) {
  // The text depends only on the flag, so each variant is built once and kept for later calls.
  static const std::string ANY_ROW = claude_message_local_rows_sql(false);
  static const std::string ANY_OTHER_ROW = claude_message_local_rows_sql(true);
  // The flag affects only this probe. Once some other local row is found, the loop below covers
  // the record's own marker as well.
  if (!TRY(store.one<bool>(keep_own_marker ? ANY_OTHER_ROW : ANY_ROW, session_id, key))) return {};
  for (const auto& [table, condition] : RECORD_ROW_SETS) {
    TRY(drop_location_rows(store, table, condition, {session_id, key}));
  }
  return {};
}

Result<void> retire_numbered_claude_rows(sql::Connection& store, std::string_view session_id, std::string_view prefix,
                                         const RecordRows& rows) {
  const Signatures signatures = sorted_signatures(rows);
  // A record without events has nothing to compare, but its tool calls are still handled below.
  if (!signatures.empty()) TRY(retire_numbered_events(store, session_id, prefix, signatures));
  for (const RowChange& change : rows.changes) {
    const ToolCall* call = std::get_if<ToolCall>(&change);
    if (!call) continue;
    for (const std::string_view table : {"tool_calls", "file_edits"}) {
      // A call has an id of its own, so it needs no unique match as the events do: its rows go
      // from every numbered message of this prefix.
      TRY(store.execute(fmt::format("DELETE FROM {} WHERE {} AND tool_use_id = ?3", table, NUMBERED_ROWS), session_id,
                        prefix, call->id));
    }
  }
  return {};
}

// Does not check whether the prompt belongs to the given session; the caller must have established
// that it does not. The text must match the history row exactly and the other session's event
// after trimming.
Result<void> reconcile_claude_history_prompt(sql::Connection& store, std::string_view session_id, int64_t ts_ms,
                                             std::string_view text) {
  const auto row_id = TRY(store.find<int64_t>(
      "SELECT id FROM history WHERE source = 'claude' AND session_id = ?1 AND timestamp_ms = ?2 AND prompt = ?3",
      session_id, ts_ms, text));
  if (!row_id) return {};
  // If several sessions qualify, the one with the lowest id is taken. In SQLite the unary plus
  // keeps a column from steering the choice of index.
  const auto owner = TRY(store.find<std::pair<std::string, std::optional<std::string>>>(
      "SELECT session_id, project FROM session_events WHERE +source = 'claude' AND session_id <> ?1 AND ts_ms = ?2 "
      "AND +role = 'user' AND kind = 'text' AND control_kind IS NULL AND TRIM(text) = ?3 ORDER BY +session_id LIMIT 1",
      session_id, ts_ms, text));
  if (!owner) return store.execute("DELETE FROM history WHERE id = ?", *row_id);
  // An event without a project leaves the row's former project in place.
  return store.execute("UPDATE history SET session_id = ?, project = COALESCE(?, project) WHERE id = ?", owner->first,
                       owner->second, *row_id);
}

}  // namespace zarvick::claude
