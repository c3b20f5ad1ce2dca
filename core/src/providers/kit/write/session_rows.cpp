/*
 * Collects a session's rows in memory, in the order of the calls. Rows carry views instead of
 * owning their text, so the add methods first copy the texts into texts_ and point the row at the
 * copies; event facts go to facts_ in the same way. Both containers must therefore keep their
 * elements in place as they grow.
 */
#include "providers/kit/write/session_rows.h"

#include "base/hash.h"
#include "json/truncate.h"
#include "json/write.h"

namespace zarvick::kit {

// The models are replaced only when the summary has them; the other fields set here are
// overwritten even when the summary's are empty.
CatalogSession with_summary(CatalogSession session, SessionSummary summary) {
  session.cwd = std::move(summary.cwd);
  session.git_branch = std::move(summary.git_branch);
  session.first_activity_ms = summary.activity.first;
  session.last_activity_ms = summary.activity.last;
  session.last_assistant_text = std::move(summary.last_assistant_text);
  session.first_prompt = std::move(summary.first_prompt);
  session.title = std::move(summary.title);
  if (summary.models) session.models = std::move(*summary.models);
  return session;
}

// The id and path are copied here, while the source is not.
SessionRows::SessionRows(std::string_view source, const NativeSession& session)
    : session_(source, session.id), path_(session.path), partial_(session.partial) {
  keep_all(session_.session_id, path_);
}

void SessionRows::keep(std::string_view& text) { text = texts_.emplace_back(text); }

void SessionRows::keep(TextView& text) {
  if (text) keep(*text);
}

// A text field added to the row type has to be listed here, or it would be left pointing at the
// caller's buffer.
void SessionRows::add_event(SessionEventRow event) {
  event.session = session_;
  keep_all(event.project, event.cwd, event.git_branch, event.message_id, event.parent_id, event.text, event.model,
           event.token_json, event.provider, event.event_uid, event.request_id, event.provider_message_id,
           event.stop_reason, event.agent_version, event.turn_id, event.request_span, event.raw_kind,
           event.record_token_json, event.request_id_fallback, event.stop_reason_fallback);
  if (event.facts) event.facts = &facts_.emplace_back(*event.facts);
  rows_.emplace_back(event);
}

// The local facts end with this call, which is enough because add_event stores a copy and repoints
// the row. The role stays as the caller set it.
void SessionRows::add_tool_use(SessionEventRow event, std::string_view tool_use_id) {
  const ToolResultFacts facts{.tool_use_id = std::string(tool_use_id)};
  event.kind = EventKind::ToolUse;
  event.facts = &facts;
  add_event(event);
}

void SessionRows::add_tool_result(SessionEventRow event, const ToolResultFacts& facts) {
  event.role = Role::ToolResult;
  event.kind = EventKind::ToolResult;
  event.facts = &facts;
  add_event(event);
}

void SessionRows::add_tool_call(ToolCallRow call) {
  call.session = session_;
  keep_all(call.message_id, call.tool_use_id, call.name, call.target, call.args_json);
  rows_.emplace_back(call);
}

// The outcome is queued as an entry of its own and leaves an earlier tool call in rows_ untouched.
void SessionRows::settle_tool_call(std::string_view tool_use_id, std::optional<bool> is_error) {
  keep(tool_use_id);
  rows_.emplace_back(ToolOutcome{tool_use_id, is_error});
}

void SessionRows::add_marker(SessionMarkerRow marker) {
  marker.session = session_;
  keep_all(marker.marker_uid, marker.message_id, marker.parent_id, marker.turn_id, marker.kind, marker.subkind,
           marker.text, marker.payload_json);
  rows_.emplace_back(marker);
}

// payload is a local string, which the other overload copies before it goes away.
void SessionRows::add_marker(SessionMarkerRow marker, const json::Value& record) {
  const auto payload = json::to_text(json::truncate_json_strings(record));
  marker.payload_json = payload;
  add_marker(marker);
}

// back() is the row just queued, so nothing may be added to rows_ in between.
void SessionRows::add_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project) {
  add_unhashed_prompt(prompt, timestamp_ms, project);
  std::get<HistoryPromptRow>(rows_.back()).prompt_hash = texts_.emplace_back(prompt_hash(prompt));
}

void SessionRows::add_unhashed_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project) {
  keep_all(prompt, project);
  rows_.emplace_back(HistoryPromptRow{.source = session_.source,
                                      .session_id = session_.session_id,
                                      .project = project,
                                      .prompt = prompt,
                                      .timestamp_ms = timestamp_ms});
}

// The part is moved from first, so the marker must be made from inherited_. When inherited_marker
// gives none, no row is added.
void SessionRows::inherit(InheritedPart part, std::string_view reference) {
  inherited_ = std::move(part);
  inherited_reference_ = reference;
  if (const auto marker = inherited_marker(inherited_, reference)) add_marker(marker->row(session_));
}

}  // namespace zarvick::kit
