/*
 * Decides for each turn whether its usage counts from the updates stream or from the usage log. A
 * turn's facts are written as JSON with their usage in place, and a separate step sets the usage
 * aside where a logged call falls within the turn. The coverage is then worked out from the stored
 * facts, the logged times and the recorded number of turns, so it has to come after those are
 * written. Logged times are a snapshot, and log rows added later need a fresh read.
 */
#include "providers/grok/turn_usage.h"

#include <algorithm>

#include "base/number.h"
#include "json/record.h"

namespace zarvick::grok {
namespace {

// The field names are the JSON keys that the SQL and the readers below look up, so a renamed field
// would no longer match the rows already stored.
struct TurnFacts {
  std::optional<int64_t> context_total_tokens;
  std::optional<std::string> model;
  std::string_view source = "updates.jsonl";
  std::optional<int64_t> turn_end_ms;
  std::optional<int64_t> turn_start_ms;
  std::optional<json::Value> usage;

  RECORD_FIELDS(context_total_tokens, model, source, turn_end_ms, turn_start_ms, usage)
  static constexpr json::Form JSON_FORM{.omitted = "*"};

  // The source is left out because it has a default and so says nothing about the turn.
  bool is_empty() const { return !context_total_tokens && !model && !turn_end_ms && !turn_start_ms && !usage; }
};

/// An event that carries a turn's facts.
struct StoredTurn {
  int64_t event_id = 0;
  json::Value facts;

  bool is_covered_by(const LoggedTimes& logged) const {
    return logged.covers(facts["turn_start_ms"].integer(), facts["turn_end_ms"].integer());
  }
};

Result<std::vector<StoredTurn>> read_stored_turns(sql::Connection& store, std::string_view session_id) {
  auto rows = TRY(store.query(
      "SELECT id, token_json FROM session_events WHERE source = 'grok' AND session_id = ? AND token_json IS NOT NULL "
      "AND json_valid(token_json) AND json_extract(token_json, '$.source') = 'updates.jsonl'",
      session_id));
  // The rows are gathered before any is handed on, so a caller can update the same events while it
  // goes through them.
  std::vector<StoredTurn> turns;
  while (TRY(rows.next())) {
    const auto [id, facts] = TRY(rows.read<int64_t, std::string_view>());
    turns.push_back({id, json::parse_or_absent(facts)});
  }
  return turns;
}

/// In SQL, because one statement compares with the very text that another has written.
std::string with_usage_set_aside(std::string_view facts) {
  // Turns {"usage": U} into {"turn_usage": U}. The facts must have a usage, or "turn_usage" would
  // be set to null; both users check for one first.
  return fmt::format("json_set(json_remove({0}, '$.usage'), '$.turn_usage', json(json_extract({0}, '$.usage')))",
                     facts);
}

Result<uint64_t> grok_session_turn_count(sql::Connection& store, std::string_view session_id) {
  const auto turns = TRY(store.find<int64_t>("SELECT turns FROM grok_session_turns WHERE session_id = ?", session_id));
  // A session without a row counts as 0 turns.
  return saturating_cast<uint64_t>(turns.value_or(0));
}

}  // namespace

Result<LoggedTimes> LoggedTimes::read(sql::Connection& store, std::string_view session_id) {
  LoggedTimes logged;
  // SQLite sorts nulls first in ascending order. One look at the front therefore tells whether any
  // call lacks a time, and the rest is sorted for the binary search.
  logged.times_ = TRY(store.all<std::optional<int64_t>>(
      "SELECT ts_ms FROM grok_unified_usage WHERE session_id = ? ORDER BY ts_ms", session_id));
  return logged;
}

bool LoggedTimes::covers(std::optional<int64_t> start_ms, std::optional<int64_t> end_ms) const {
  if (covers_every_turn()) return true;
  if (!start_ms || !end_ms) return false;
  // Finds the first call at or after the start and asks whether it is still within the end. With
  // calls at 100 and 250, a turn from 120 to 260 is covered by the one at 250, and a turn from 120
  // to 240 is not covered. A call exactly on a shared boundary covers both turns.
  const auto first = std::lower_bound(times_.begin(), times_.end(), start_ms);
  return first != times_.end() && *first <= end_ms;
}

Result<bool> write_turn_usage(sql::Connection& store, std::string_view session_id, std::string_view event_uid,
                              const UpdateTurn& turn, const LoggedTimes& logged) {
  // An event that has these facts already, with their usage set aside for the log, is left as it is.
  static const std::string UPDATE = fmt::format(
      "UPDATE session_events SET token_json = ?3 WHERE source = 'grok' AND session_id = ?1 AND event_uid = ?2 "
      "AND token_json IS NOT (CASE WHEN ?4 AND token_json = {} THEN token_json ELSE ?3 END)",
      with_usage_set_aside("?3"));
  const TurnFacts facts{.context_total_tokens = turn.total_tokens,
                        .model = turn.model,
                        .turn_end_ms = turn.ended_ms,
                        .turn_start_ms = turn.started_ms,
                        .usage = turn.usage};
  if (facts.is_empty()) return false;
  // Only chooses the comparison in the statement. Facts that do get written still hold "usage",
  // even for a covered turn, until yield_turn_usage_to_log sets it aside.
  const bool yields_to_log = turn.usage && logged.covers(turn.started_ms, turn.ended_ms);
  TRY(store.execute(UPDATE, session_id, event_uid, json::to_text(facts), yields_to_log));
  // True means that the turn has facts, even if the row already held them and was not touched. The
  // caller relies on this to keep the event from being cleared.
  return true;
}

Result<void> clear_grok_update_usage(sql::Connection& store, std::string_view session_id,
                                     std::span<const std::string> kept_uids) {
  // An empty list keeps nothing, since NOT IN over no values holds for every row.
  return store.execute(
      "UPDATE session_events SET token_json = NULL WHERE source = 'grok' AND session_id = ?1 AND location <> 'remote' "
      "AND json_extract(token_json, '$.source') = 'updates.jsonl' "
      "AND event_uid NOT IN (SELECT value FROM json_each(?2))",
      session_id, json::to_text(kept_uids));
}

Result<void> yield_turn_usage_to_log(sql::Connection& store, std::string_view session_id) {
  const std::string set_aside =
      fmt::format("UPDATE session_events SET token_json = {} WHERE id = ? AND event_uid NOT LIKE 'unified:%'",
                  with_usage_set_aside("token_json"));
  const LoggedTimes logged = TRY(LoggedTimes::read(store, session_id));
  for (const StoredTurn& turn : TRY(read_stored_turns(store, session_id))) {
    // A turn already set aside has no "usage" left, so running this again changes nothing.
    if (turn.facts["usage"].is_present() && turn.is_covered_by(logged)) TRY(store.execute(set_aside, turn.event_id));
  }
  return {};
}

Result<void> upsert_grok_session_turns(sql::Connection& store, std::string_view session_id, uint64_t turns) {
  // The new count replaces the old one, even when it is smaller.
  return store.execute(
      "INSERT INTO grok_session_turns (session_id, turns) VALUES (?, ?) "
      "ON CONFLICT(session_id) DO UPDATE SET turns = excluded.turns",
      session_id, turns);
}

Result<TurnCoverage> grok_usage_turn_coverage(sql::Connection& store, std::string_view session_id) {
  const auto turns = TRY(read_stored_turns(store, session_id));
  const LoggedTimes logged = TRY(LoggedTimes::read(store, session_id));
  // Neither number is enough alone: some turns leave no event, and the recorded count may be
  // missing.
  const uint64_t count = std::max<uint64_t>(turns.size(), TRY(grok_session_turn_count(store, session_id)));
  if (logged.covers_every_turn()) return TurnCoverage{.from_log = count};

  TurnCoverage coverage;
  for (const StoredTurn& turn : turns) {
    // Each stored turn adds to at most one counter and the count is no less than the stored turns,
    // so the subtraction below cannot wrap. With 5 turns recorded and 3 stored, one set aside, one
    // with its own uncovered usage and one with neither, the result is 1, 1 and 3.
    if (turn.facts["turn_usage"].is_present() || turn.is_covered_by(logged)) {
      ++coverage.from_log;
    } else if (turn.facts["usage"].is_present()) {
      ++coverage.from_updates;
    }
  }
  coverage.without_usage = count - coverage.from_log - coverage.from_updates;
  return coverage;
}

}  // namespace zarvick::grok
