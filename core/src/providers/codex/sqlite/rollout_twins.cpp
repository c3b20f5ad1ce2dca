/*
 * Loads what a session already has from its rollout and matches items against it. load fills two
 * indexes: the call ids by the part of the call that exists, and the message events by content and
 * then by time and row id. claim takes an event out of the second index, so one event cannot
 * answer for two messages.
 */
#include "providers/codex/sqlite/rollout_twins.h"

#include "base/number.h"

namespace zarvick::codex {
namespace {

// Inclusive: an event exactly 5000 ms away still matches, one at 5001 ms does not.
constexpr int64_t TOLERANCE_MS = 5000;

// The plus before role keeps SQLite from using an index for that term. COALESCE keeps NULL out of
// the list, since a single NULL there would make NOT IN reject every row.
constexpr std::string_view SELECT_UNCLAIMED = R"(
  SELECT role, raw_kind IS NOT NULL, text, ts_ms, id, event_uid FROM session_events
  WHERE source = 'codex' AND session_id = ?1 AND +role IN ('user', 'assistant') AND kind = 'text' AND text IS NOT NULL
    AND (raw_kind IS NULL OR raw_kind = 'input_image')
    AND event_uid NOT IN (
      SELECT COALESCE(json_extract(payload_json, '$.rollout_event_uid'), '') FROM session_markers
      WHERE source = 'codex' AND session_id = ?1 AND marker_uid LIKE 'sqlite:overlap:%'))";

// Edits carry the call id before a "#", so "call_1#0" counts for "call_1".
constexpr std::pair<RolloutTwins::CallPart, std::string_view> SELECT_CALL_IDS[] = {
    {RolloutTwins::CallPart::Request,
     "SELECT tool_use_id FROM tool_calls WHERE source = 'codex' AND session_id = ? AND message_id <> tool_use_id"},
    {RolloutTwins::CallPart::Result,
     "SELECT tool_use_id FROM session_events "
     "WHERE source = 'codex' AND session_id = ? AND raw_kind IS NULL AND tool_use_id IS NOT NULL"},
    {RolloutTwins::CallPart::Edits,
     "SELECT substr(tool_use_id, 1, instr(tool_use_id, '#') - 1) FROM file_edits "
     "WHERE source = 'codex' AND session_id = ? AND tool_name = 'apply_patch'"},
};

}  // namespace

Result<RolloutTwins> RolloutTwins::load(sql::Connection& store, std::string_view session_id) {
  RolloutTwins twins;
  for (const auto& [part, query] : SELECT_CALL_IDS) {
    for (std::string& id : TRY(store.all<std::string>(query, session_id))) {
      twins.call_parts_.emplace(part, std::move(id));
    }
  }
  auto rows = TRY(store.query(SELECT_UNCLAIMED, session_id));
  while (TRY(rows.next())) {
    auto [role, is_image, text, ts_ms, id, uid] =
        TRY(rows.read<Role, bool, std::string, int64_t, int64_t, std::string>());
    // The row id keeps events with the same content and time apart.
    twins.unclaimed_[{role, is_image, std::move(text)}].emplace(std::pair(ts_ms, id), std::move(uid));
  }
  return twins;
}

std::optional<std::string> RolloutTwins::claim(const Content& content, int64_t ts_ms) {
  const auto found = unclaimed_.find(content);
  // Claimed events leave their content's entry behind, so an entry can be empty.
  if (found == unclaimed_.end() || found->second.empty()) return std::nullopt;
  Occurrences& events = found->second;
  const auto first_from = [&](int64_t time) { return events.lower_bound({time, INT64_MIN}); };
  const auto distance_and_id = [&](Occurrences::iterator event) {
    const auto [time, id] = event->first;
    return std::pair(saturating_sub(std::max(time, ts_ms), std::min(time, ts_ms)), id);
  };

  // The candidates are the first event at or after the time and, of those at the closest earlier
  // time, the one with the lowest id. For 2500, with events at 1000 (ids 7 and 9) and 4000 (id 3),
  // both 7 and 3 are 1500 away, and the lower id 3 wins.
  auto nearest = first_from(ts_ms);
  if (nearest != events.begin()) {
    const auto earlier = first_from(std::prev(nearest)->first.first);
    if (nearest == events.end() || distance_and_id(earlier) < distance_and_id(nearest)) nearest = earlier;
  }
  // An event that is too far away stays in the index for a later claim.
  if (distance_and_id(nearest).first > TOLERANCE_MS) return std::nullopt;
  return std::move(events.extract(nearest).mapped());
}

}  // namespace zarvick::codex
