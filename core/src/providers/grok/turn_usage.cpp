#include "providers/grok/turn_usage.h"

#include <algorithm>

#include "base/number.h"
#include "json/record.h"

namespace zarvick::grok {
namespace {

struct TurnFacts {
  std::optional<int64_t> context_total_tokens;
  std::optional<std::string> model;
  std::string_view source = "updates.jsonl";
  std::optional<int64_t> turn_end_ms;
  std::optional<int64_t> turn_start_ms;
  std::optional<json::Value> usage;

  RECORD_FIELDS(context_total_tokens, model, source, turn_end_ms, turn_start_ms, usage)
  static constexpr json::Form JSON_FORM{.omitted = "*"};

  bool is_empty() const { return !context_total_tokens && !model && !turn_end_ms && !turn_start_ms && !usage; }
};

// The two statements below share these pieces, because one compares with the very text that the other has written.

std::string with_usage_set_aside(std::string_view facts) {
  return fmt::format("json_set(json_remove({0}, '$.usage'), '$.turn_usage', json(json_extract({0}, '$.usage')))",
                     facts);
}

std::string has_own_usage(std::string_view facts) {
  return fmt::format("json_extract({0}, '$.source') = 'updates.jsonl' AND json_type({0}, '$.usage') IS NOT NULL",
                     facts);
}

/// ?1 is the session.
std::string is_covered_by_log(std::string_view facts) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM grok_unified_usage u WHERE u.session_id = ?1 AND u.ts_ms IS NULL) "
      "OR EXISTS (SELECT 1 FROM grok_unified_usage u WHERE u.session_id = ?1 "
      "AND u.ts_ms BETWEEN json_extract({0}, '$.turn_start_ms') AND json_extract({0}, '$.turn_end_ms')))",
      facts);
}

/// Ascending, after those that are absent.
using LoggedTimes = std::vector<std::optional<int64_t>>;

bool spans_a_time(const json::Value& facts, const LoggedTimes& times) {
  const auto start = facts["turn_start_ms"].integer();
  const auto end = facts["turn_end_ms"].integer();
  if (!start || !end) return false;
  const auto first = std::lower_bound(times.begin(), times.end(), start);
  return first != times.end() && *first <= end;
}

Result<uint64_t> grok_session_turn_count(sql::Connection& store, std::string_view session_id) {
  const auto turns = TRY(store.find<int64_t>("SELECT turns FROM grok_session_turns WHERE session_id = ?", session_id));
  return saturating_cast<uint64_t>(turns.value_or(0));
}

}  // namespace

Result<bool> write_turn_usage(sql::Connection& store, std::string_view session_id, std::string_view event_uid,
                              const UpdateTurn& turn) {
  // An event that has these facts already, with their usage set aside for the log, is left as it is.
  static const auto& UPDATE = *new std::string(fmt::format(
      "UPDATE session_events SET token_json = ?3 WHERE source = 'grok' AND session_id = ?1 AND event_uid = ?2 "
      "AND token_json IS NOT (CASE WHEN {} AND token_json = {} AND {} THEN token_json ELSE ?3 END)",
      has_own_usage("?3"), with_usage_set_aside("?3"), is_covered_by_log("?3")));
  const TurnFacts facts{.context_total_tokens = turn.total_tokens,
                        .model = turn.model,
                        .turn_end_ms = turn.ended_ms,
                        .turn_start_ms = turn.started_ms,
                        .usage = turn.usage};
  if (facts.is_empty()) return false;
  TRY(store.execute(UPDATE, session_id, event_uid, json::to_text(facts)));
  return true;
}

Result<void> clear_grok_update_usage(sql::Connection& store, std::string_view session_id,
                                     std::span<const std::string> kept_uids) {
  return store.execute(
      "UPDATE session_events SET token_json = NULL WHERE source = 'grok' AND session_id = ?1 AND location <> 'remote' "
      "AND json_extract(token_json, '$.source') = 'updates.jsonl' AND event_uid NOT IN (SELECT value FROM "
      "json_each(?2))",
      session_id, json::to_text(kept_uids));
}

Result<void> yield_turn_usage_to_log(sql::Connection& store, std::string_view session_id) {
  return store.execute(
      fmt::format(
          "UPDATE session_events SET token_json = {} WHERE source = 'grok' AND session_id = ?1 "
          "AND event_uid NOT LIKE 'unified:%' AND token_json IS NOT NULL AND json_valid(token_json) AND {} AND {}",
          with_usage_set_aside("token_json"), has_own_usage("token_json"), is_covered_by_log("token_json")),
      session_id);
}

Result<void> upsert_grok_session_turns(sql::Connection& store, std::string_view session_id, uint64_t turns) {
  return store.execute(
      "INSERT INTO grok_session_turns (session_id, turns) VALUES (?, ?) "
      "ON CONFLICT(session_id) DO UPDATE SET turns = excluded.turns",
      session_id, turns);
}

Result<TurnCoverage> grok_usage_turn_coverage(sql::Connection& store, std::string_view session_id) {
  const auto turns = TRY(store.all<std::string>(
      "SELECT token_json FROM session_events WHERE source = 'grok' AND session_id = ? AND token_json IS NOT NULL "
      "AND json_valid(token_json) AND json_extract(token_json, '$.source') = 'updates.jsonl'",
      session_id));
  const LoggedTimes times = TRY(store.all<std::optional<int64_t>>(
      "SELECT ts_ms FROM grok_unified_usage WHERE session_id = ? ORDER BY ts_ms", session_id));
  const uint64_t count = std::max<uint64_t>(turns.size(), TRY(grok_session_turn_count(store, session_id)));
  if (!times.empty() && !times.front()) return TurnCoverage{.from_log = count};

  TurnCoverage coverage;
  for (const std::string& text : turns) {
    const json::Value facts = json::parse_or_absent(text);
    if (facts["turn_usage"].is_present() || spans_a_time(facts, times)) {
      ++coverage.from_log;
    } else if (facts["usage"].is_present()) {
      ++coverage.from_updates;
    }
  }
  coverage.without_usage = count - coverage.from_log - coverage.from_updates;
  return coverage;
}

}  // namespace zarvick::grok
