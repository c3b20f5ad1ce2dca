/*
 * Brings usage from the log into the store, either onwards from a saved cursor for all sessions or
 * from the start for one marked session. Both ways run the same pass: read lines, insert the rows
 * that are new, then refresh the sessions named. Row keys make rereading harmless to the table,
 * since a line already stored is ignored. Rows, refreshed sessions and the cursor or marker are
 * committed together.
 */
#include "providers/grok/log_import.h"

#include <set>

#include "base/file.h"
#include "base/output.h"
#include "ingest/sweep_write.h"
#include "json/parse.h"
#include "providers/grok/descriptor.h"
#include "providers/grok/log_format.h"
#include "providers/grok/logged_usage.h"
#include "providers/grok/roots.h"
#include "providers/grok/usage_replay.h"
#include "transcript/cursor_reader.h"
#include "transcript/cursor_store.h"

namespace zarvick::grok {
namespace {

/// The member of the cursor's state that the parser keeps.
constexpr std::string_view PARSER_SECTION = "grok_unified";

Result<bool> log_exists(std::string_view log) {
  const auto status = TRY(with_context(unless_not_found(stat_path(log)), "stat Grok unified log {}", utf8_lossy(log)));
  return status && status->is_regular();
}

/// One pass over a log that exists, inside a write transaction.
class LogPass {
 public:
  /// With `only_session`, the lines of all others are passed over.
  LogPass(sql::Connection& store, std::string_view log, TextView only_session = std::nullopt)
      : store_(store), log_(log), only_session_(only_session) {}

  /// Reads on from `state` and moves it to the end. Answers false, and leaves it, when the log changed meanwhile.
  Result<bool> read(TranscriptCursorState& state) {
    const json::Value& saved = state.extra[PARSER_SECTION];
    // Without a resumable state there is no cursor, so the whole log is read and the stored lines
    // are ignored on insertion.
    const auto cursor = LogParser::is_resumable(saved) ? state.file : std::nullopt;
    auto reader = TRY(with_context(open_transcript_for_read(log_, cursor), "read Grok unified log {}", locator_));
    // The reader may begin at 0 in spite of a cursor. The remembered models belong to the lines
    // before the cursor, so they are restored only when those lines are skipped.
    if (reader.start_offset() != 0) parser_ = LogParser::restore(saved);
    // Stops at the first line without a newline and does not add it, so a call that is still being
    // written is not stored.
    for (auto line = TRY(reader.next_line()); line.is_terminated(); line = TRY(reader.next_line())) TRY(add(line));
    summary_.bytes_read = reader.offset() - reader.start_offset();

    auto end = TRY(reader.cursor_after_read(reader.offset()));
    // Rows inserted so far stay. With the state unmoved, the next pass meets the same lines again
    // and their keys keep them single.
    if (!end) return false;
    // Position and models move together, since the models are right only for this position.
    state.file = std::move(end);
    state.extra.set(PARSER_SECTION, parser_.save());
    return true;
  }

  /// Refreshes the sessions that the lines named.
  Result<ImportSummary> finish() {
    for (const std::string& session_id : named_sessions_) TRY(refresh(session_id));
    // Counts over the whole table, not just this pass: usage whose session is not in the catalog
    // yet.
    summary_.waiting_rows = TRY(store_.one<uint64_t>(
        "SELECT COUNT(*) FROM grok_unified_usage u "
        "WHERE NOT EXISTS (SELECT 1 FROM sessions s WHERE s.source = 'grok' AND s.session_id = u.session_id)"));
    return summary_;
  }

 private:
  Result<void> add(const TranscriptLine& line) {
    const std::string_view text = trim(line.text);
    // An oversized line may come with empty text. It goes on to fail the parse and is counted as
    // unreadable, where a blank line is not.
    if (text.empty() && !line.is_oversized()) return {};
    const auto record = json::parse(text);
    summary_.unreadable_rows += !record;
    // Lines of every session go through the parser, even with only_session_ set, because any of
    // them may name the model of a process.
    const auto call = record ? parser_.parse(*record) : std::nullopt;
    if (!call) return {};
    summary_.sessionless_rows += !call->session_id;
    const bool is_wanted = call->session_id && (!only_session_ || call->session_id == only_session_);
    return is_wanted ? insert(grok_usage_row_key(*record), *call, line.offset) : Result<void>();
  }

  Result<void> insert(std::string_view row_key, const LoggedCall& call, uint64_t offset) {
    // Named even if the row turns out to be stored already, so a replay still refreshes its
    // session.
    named_sessions_.emplace(*call.session_id);
    // An ignored row changes nothing, so only new ones add to the count.
    summary_.inserted_rows += TRY(store_.change(
        "INSERT OR IGNORE INTO grok_unified_usage "
        "(row_key, session_id, ts_ms, pid, model, event_id, usage_json, locator, line_offset) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row_key, call.session_id, call.ts_ms, call.pid, call.model, call.event_id, call.usage_json, locator_, offset));
    return {};
  }

  /// New usage outdates what the last hydration said about it.
  Result<void> refresh(std::string_view session_id) {
    // With nothing materialized, the stored diagnostics are left as they are.
    if (TRY(materialize_grok_unified_usage(store_, session_id, std::nullopt)).materialized_rows == 0) return {};
    ++summary_.refreshed_sessions;
    return store_.execute(
        "UPDATE session_hydration_checkpoints SET source_diagnostics_json = NULL "
        "WHERE source = 'grok' AND session_id = ?",
        session_id);
  }

  sql::Connection& store_;
  const std::string_view log_;
  const TextView only_session_;
  // Must be declared after log_, from which it is initialized.
  const std::string locator_ = utf8_lossy(log_);
  LogParser parser_;
  std::set<std::string> named_sessions_;
  ImportSummary summary_;
};

}  // namespace

Result<ImportSummary> run_grok_unified_import(sql::Connection& store, std::string_view log) {
  if (!TRY(log_exists(log))) return ImportSummary();
  // Begun before the state is loaded, so that the cursor is read and moved within one write
  // transaction.
  auto unit = TRY(SweepWriteTransaction::begin(store));
  const CursorLocator locator{SOURCE, log};
  TranscriptCursorState state = TRY(load_parser_state(store, locator));
  LogPass pass(store, log);
  // A log that changed during the read costs only the cursor's move; the sessions are still
  // refreshed and the rows committed.
  if (TRY(pass.read(state))) TRY(save_parser_state(store, locator, state));
  const ImportSummary summary = TRY(pass.finish());
  TRY(unit.commit());
  return summary;
}

Result<void> replay_session_usage(sql::Connection& store, std::string_view log, std::string_view session_id) {
  if (!TRY(log_exists(log))) return {};
  auto unit = TRY(SweepWriteTransaction::begin(store));
  // An empty state means reading from the start. It is never saved, so the shared cursor stays
  // where it was.
  TranscriptCursorState from_start;
  LogPass pass(store, log, session_id);
  // The marker goes only after a read that held to the end; otherwise the next hydration replays
  // again.
  if (TRY(pass.read(from_start))) TRY(clear_grok_usage_replay_marker(store, session_id));
  TRY(pass.finish());
  return unit.commit();
}

Result<void> replay_usage_if_marked(sql::Connection& store, std::string_view session_id,
                                    std::string_view chat_history) {
  if (!TRY(has_grok_usage_replay_marker(store, session_id))) return {};
  const auto log = usage_log_beside(chat_history);
  if (!log) return {};
  const auto replayed = replay_session_usage(store, *log, session_id);
  // A system error leaves the marker in place and becomes a warning, so the caller goes on and a
  // later run can try again. Other errors are passed up.
  if (replayed || replayed.error().os_error() == 0) return replayed;
  print_warning("warning: Grok usage replay remains pending for {}: {}", session_id, replayed.error());
  return {};
}

}  // namespace zarvick::grok
