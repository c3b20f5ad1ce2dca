/*
 * Detects whether rewriting a session alters its remote-backed rows. A snapshot taken before the
 * rewrite maps each such row, by table and identity, to a SHA-256 digest of its columns; the guard
 * takes a second snapshot afterwards and compares the two. The guard has to run before the caller
 * commits, so that a conflict can still be rolled back. History is collected apart from the other
 * tables, since its rows are identified by time and prompt.
 */
#include "providers/kit/write/remote_guard.h"

#include <bit>

#include "base/hash.h"
#include "base/little_endian.h"
#include "base/text.h"
#include "json/write.h"
#include "providers/kit/write/history.h"

namespace zarvick::kit {
namespace {

// The name goes into snapshot keys as a view, so it must point at text that outlives them, as the
// literals below do.
struct GuardedTable {
  std::string_view name;
  std::string_view identity;
  std::string_view columns;
};

// An event's project key is left out: it follows the session's and is no evidence.
constexpr GuardedTable GUARDED_TABLES[] = {
    {"session_events", "event_uid",
     "source, session_id, project, cwd, git_branch, message_id, parent_id, ts_ms, role, kind, text, model, token_json, "
     "provider, event_uid, tool_use_id, payload_bytes, payload_truncated, payload_hash, call_index, event_index, "
     "result_status, event_source, error_signal, subagent_session_id, agent_id, request_id, provider_message_id, "
     "stop_reason, agent_version, is_sidechain, is_meta, turn_id, request_span, raw_kind, control_kind, "
     "record_token_json"},
    {"session_markers", "marker_uid",
     "source, session_id, marker_uid, ts_ms, message_id, parent_id, turn_id, kind, subkind, text, payload_json"},
    {"tool_calls", "tool_use_id",
     "source, session_id, message_id, tool_use_id, name, target, args_json, is_error, ts_ms"},
};

void hash_word(Sha256& hash, uint64_t word) { hash.update(little_endian(word)); }

// The length goes first so that neighbouring texts cannot run together: "ab" then "c" hashes
// differently from "a" then "bc".
void hash_sized(Sha256& hash, std::string_view bytes) {
  hash_word(hash, bytes.size());
  hash.update(bytes);
}

// The type goes in ahead of the value, so integer 1 and text "1" give different digests. Reals are
// hashed by their bits, which tells 0.0 from -0.0.
void hash_value(Sha256& hash, const sql::ValueView& value) {
  switch (value.type) {
    case sql::Type::Null:
      hash.update("null");
      return;
    case sql::Type::Integer:
      return hash_word(hash.update("integer"), static_cast<uint64_t>(value.integer));
    case sql::Type::Real:
      return hash_word(hash.update("real"), std::bit_cast<uint64_t>(value.real));
    case sql::Type::Text:
      return hash_sized(hash.update("text"), value.bytes);
    case sql::Type::Blob:
      return hash_sized(hash.update("blob"), value.bytes);
  }
}

std::string digest_columns(const sql::Statement& row, int first_column) {
  Sha256 hash;
  for (int column = first_column; column < row.column_count(); ++column) {
    hash_sized(hash, row.column_name(column));
    hash_value(hash, row.column(column));
  }
  return hash.digest();
}

Result<void> add_table(sql::Connection& store, SessionKey session, const GuardedTable& table,
                       RemoteBackedSnapshot& snapshot) {
  // IS NOT also accepts a NULL location, which <> would leave out.
  const auto query =
      fmt::format("SELECT {}, {} FROM {} WHERE source = ?1 AND session_id = ?2 AND location IS NOT 'local'",
                  table.identity, table.columns, table.name);
  auto rows = TRY(store.query(query, session.source, session.session_id));
  while (TRY(rows.next())) {
    auto identity = TRY(rows.read<std::string>());
    // Column 0 is the identity in the key, so the digest starts at column 1.
    snapshot[{table.name, std::move(identity)}] = digest_columns(rows, 1);
  }
  return {};
}

Result<void> add_history(sql::Connection& store, SessionKey session, RemoteBackedSnapshot& snapshot) {
  const auto query = fmt::format(
      "SELECT h.timestamp_ms, h.prompt, h.source, h.session_id, h.project, h.prompt, h.prompt_hash, h.timestamp_ms, "
      "h.git_branch FROM {}",
      REMOTE_BACKED_HISTORY);
  auto rows = TRY(store.query(query, session.source, session.session_id));
  while (TRY(rows.next())) {
    const auto [time_ms, prompt] = TRY(rows.read<int64_t, std::string_view>());
    // Time and prompt are selected twice: columns 0 and 1 form the key, and the digest starts at
    // column 2. The prompt is read as a view, so the key is built before the cursor moves on.
    snapshot[{"history", json::to_text(json::Array{time_ms, prompt})}] = digest_columns(rows, 2);
  }
  return {};
}

}  // namespace

Result<RemoteBackedSnapshot> snapshot_remote_backed_rows(sql::Connection& store, SessionKey session) {
  if (!store.in_transaction()) return fail("{}_SHARED_GUARD_TRANSACTION_REQUIRED", ascii_upper(session.source));
  RemoteBackedSnapshot snapshot;
  for (const auto& table : GUARDED_TABLES) TRY(add_table(store, session, table, snapshot));
  TRY(add_history(store, session, snapshot));
  return snapshot;
}

Result<void> guard_remote_backed_evidence(sql::Connection& store, SessionKey session,
                                          const RemoteBackedSnapshot& prior) {
  // Rows that appear only in the current snapshot are not compared, so an empty prior one needs no
  // second read.
  if (prior.empty()) return {};
  const auto current = TRY(snapshot_remote_backed_rows(store, session));
  // The map is ordered by table, then identity, so a conflict in history is reported ahead of one
  // in tool_calls.
  for (const auto& [row, digest] : prior) {
    const auto found = current.find(row);
    if (found != current.end() && found->second == digest) continue;
    return fail(
        "{}_SHARED_EVIDENCE_CONFLICT: native rewrite changes remote-backed {} {}; prior snapshot retained, retry after "
        "ownership is reconciled",
        ascii_upper(session.source), row.first, row.second);
  }
  return {};
}

}  // namespace zarvick::kit
