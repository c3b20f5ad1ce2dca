#include <algorithm>
#include <unordered_set>

#include "providers/antigravity/plugin.h"
#include "providers/antigravity/roots.h"

namespace zarvick::antigravity {
namespace {

/// The text of a turn that is whole. A prompt counts although it has failed; an answer does not.
TextView spoken_text(const Step& step) {
  const bool is_spoken = step.speaker == Role::User || (step.speaker == Role::Assistant && step.is_done);
  return is_spoken && !step.is_open() ? non_empty(step.text()) : std::nullopt;
}

void add_turn(kit::SessionRows& rows, const Step& step, const SessionEventRow& event) {
  rows.add_event(event);
  if (event.role == Role::Assistant) {
    rows.summary.last_assistant_text = owned(event.text);
    return;
  }
  if (step.is_done && !rows.summary.first_prompt) rows.summary.first_prompt = owned(event.text);
  rows.add_prompt(*event.text, event.ts_ms, std::nullopt);
}

Result<bool> has_event(sql::Connection& store, SessionKey session, std::string_view event_uid) {
  return store.has_row("SELECT 1 FROM session_events WHERE source = ?1 AND session_id = ?2 AND event_uid = ?3",
                       session.source, session.session_id, event_uid);
}

/// Events of one time are listed in the order in which they were first stored. So a turn waits for an earlier one of
/// its time that is still open, unless it is stored already.
Result<void> add_steps(sql::Connection& store, kit::SessionRows& rows, const std::vector<Step>& steps) {
  std::unordered_set<int64_t> open_times;
  for (const Step& step : steps) {
    const auto uid = fmt::format("step:{}", step.index);
    rows.summary.activity.include(step.time_ms);
    rows.add_marker({.marker_uid = uid, .ts_ms = step.time_ms, .kind = step.type}, *step.record);
    if (step.speaker && step.is_open()) open_times.insert(step.time_ms);

    const auto text = spoken_text(step);
    const auto event_uid = uid + ":0";
    if (!text || (open_times.contains(step.time_ms) && !TRY(has_event(store, rows.session(), event_uid)))) continue;
    add_turn(rows, step,
             {.message_id = uid,
              .ts_ms = step.time_ms,
              .role = *step.speaker,
              .text = text,
              .event_uid = event_uid,
              .raw_kind = step.type});
  }
  return {};
}

/// The session moves to the transcript that was read, although its other one may still exist.
Result<void> claim_transcript(sql::Connection& store, SessionKey session, std::string_view path) {
  TRY(check_stored_transcript(store, session.session_id, path));
  return store.execute("UPDATE sessions SET raw_path = ?3 WHERE source = ?1 AND session_id = ?2 AND raw_path IS NOT ?3",
                       session.source, session.session_id, path);
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& session_rows) const {
  auto steps = TRY(read_steps(payload["rows"].items()));
  std::ranges::sort(steps, {}, &Step::index);
  session_rows.before_write = [steps = std::move(steps)](sql::Connection& store,
                                                         kit::SessionRows& rows) -> Result<void> {
    TRY(claim_transcript(store, rows.session(), rows.path()));
    return add_steps(store, rows, steps);
  };
  return {};
}

}  // namespace zarvick::antigravity
