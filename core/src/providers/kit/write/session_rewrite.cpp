/*
 * Upserts a session's rows one by one and remembers the key of each, so that whatever was not
 * written can be removed at the end. All adds must come before pass_on_unwritten_prompts and
 * drop_unwritten, and the pass must run before the drop, which deletes the prompts that are left.
 * Dropping without any adds would clear the session's local rows and its whole history.
 */
#include "providers/kit/write/session_rewrite.h"

#include "base/hash.h"
#include "json/record.h"
#include "providers/kit/write/history.h"

namespace zarvick::kit {
namespace {

/// The prompts of session (?1, ?2) whose keys are not in the list ?3.
constexpr std::string_view UNWRITTEN_PROMPTS =
    "source = ?1 AND session_id = ?2 "
    "AND (timestamp_ms || ':' || COALESCE(prompt_hash, '')) NOT IN (SELECT value FROM json_each(?3))";

/// The unary pluses leave the planner only the index of times, which a store may lack.
constexpr std::string_view PROMPT_HEIR =
    "(SELECT min(+e.session_id) FROM session_events e "
    "WHERE +e.source = ?1 AND +e.session_id <> ?2 AND +e.role = 'user' AND e.kind = 'text' "
    "AND e.ts_ms = history.timestamp_ms AND e.text = history.prompt)";

}  // namespace

// A session that the caller set in the row is overwritten.
Result<void> SessionRewrite::add_event(SessionEventRow event) {
  event.session = session_;
  events_.emplace(event.event_uid);
  return upsert_session_event(store_, event);
}

Result<void> SessionRewrite::add_tool_call(ToolCallRow call) {
  call.session = session_;
  tool_calls_.emplace(call.tool_use_id);
  return upsert_tool_call(store_, call);
}

Result<void> SessionRewrite::add_file_edit(FileEditRow edit) {
  edit.session = session_;
  file_edits_.emplace(edit.tool_use_id);
  return upsert_file_edit(store_, edit);
}

Result<void> SessionRewrite::add_marker(SessionMarkerRow marker) {
  marker.session = session_;
  markers_.emplace(marker.marker_uid);
  TRY(upsert_session_marker(store_, marker));
  return {};
}

// The key must have the form that the SQL builds, such as 1000:abc for time 1000 and hash abc. It
// is recorded even when the insert adds nothing, which keeps drop_unwritten from deleting the
// stored prompt. started_ms_ is read here, so it has to be set before the first prompt.
Result<void> SessionRewrite::add_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project) {
  const std::string hash = prompt_hash(prompt);
  prompts_.insert(history_key(timestamp_ms, hash));
  new_prompts_ += TRY(insert_history_prompt(store_, {.source = session_.source,
                                                     .session_id = session_.session_id,
                                                     .project = project,
                                                     .prompt = prompt,
                                                     .prompt_hash = hash,
                                                     .timestamp_ms = timestamp_ms,
                                                     .session_started_ms = started_ms_}));
  return {};
}

// The heir serves both as new value and as condition: a prompt without one keeps its session. When
// sessions b and c both qualify, min picks b.
Result<void> SessionRewrite::pass_on_unwritten_prompts() {
  return store_.execute(
      fmt::format("UPDATE history SET session_id = {0} WHERE {1} AND {0} IS NOT NULL", PROMPT_HEIR, UNWRITTEN_PROMPTS),
      session_.source, session_.session_id, json::to_text(prompts_));
}

Result<void> SessionRewrite::drop_unwritten() {
  TRY(drop_local_rows_except(store_, EVENTS_TABLE, session_, events_));
  TRY(drop_local_rows_except(store_, TOOL_CALLS_TABLE, session_, tool_calls_));
  TRY(drop_local_rows_except(store_, FILE_EDITS_TABLE, session_, file_edits_));
  TRY(drop_local_rows_except(store_, MARKERS_TABLE, session_, markers_));
  // A stored prompt with a NULL hash becomes "1000:" and matches no hashed key, so it is deleted
  // too.
  return store_.execute(fmt::format("DELETE FROM history WHERE {}", UNWRITTEN_PROMPTS), session_.source,
                        session_.session_id, json::to_text(prompts_));
}

}  // namespace zarvick::kit
