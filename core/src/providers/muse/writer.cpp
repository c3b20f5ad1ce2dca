#include "providers/muse/writer.h"

#include "base/cancellation.h"
#include "base/hash.h"
#include "ingest/content_text.h"
#include "ingest/evidence_reconcile.h"
#include "ingest/payload_json.h"
#include "ingest/presence.h"
#include "ingest/rows.h"
#include "ingest/session_rows.h"
#include "ingest/tool_call_text.h"
#include "json/record.h"
#include "providers/muse/roots.h"
#include "providers/muse/steps.h"
#include "providers/muse/tools.h"

namespace zarvick::muse {
namespace {

class SessionWriter {
 public:
  SessionWriter(sql::Connection& store, const Transcript& transcript, bool is_subagent)
      : store_(store), transcript_(transcript), is_subagent_(is_subagent) {}

  Result<WriteSummary> run(std::string_view raw_path) {
    for (; position_ < transcript_.events.size(); ++position_) {
      TRY(check_sweep_cancelled());
      TRY(std::visit([&](const auto& record) { return write(record); }, event().kind));
    }
    TRY(write_session_row(raw_path));
    return summary_;
  }

 private:
  const Event& event() const { return transcript_.events[position_]; }

  Result<void> write(const RunStarted& run) {
    TRY(write_event({.message_id = event().key, .role = Role::User, .text = run.prompt, .event_uid = event().key}));
    if (is_subagent_) return {};
    if (!first_prompt_) first_prompt_ = normalized_text(run.prompt);
    TRY(insert_history_prompt(store_, {.source = SOURCE,
                                       .session_id = key_.session_id,
                                       .project = cwd_,
                                       .prompt = run.prompt,
                                       .prompt_hash = prompt_hash(run.prompt),
                                       .timestamp_ms = event().recorded_at_ms}));
    return {};
  }

  Result<void> write(const ReasoningCommitted& reasoning) {
    if (reasoning.text) return write_event(assistant_row(reasoning.message_id, EventKind::Thinking, *reasoning.text));
    if (!reasoning.has_encrypted_content) return {};
    ++summary_.encrypted_reasoning;
    return write_marker({.message_id = reasoning.message_id,
                         .turn_id = event().run_id,
                         .kind = "encrypted_reasoning",
                         .subkind = "reasoning_committed"});
  }

  Result<void> write(const AssistantMessageCommitted& message) {
    last_assistant_text_ = message.text;
    return write_event(response_row(message.ids, EventKind::Text, message.text));
  }

  Result<void> write(const AssistantToolCallsCommitted& batch) {
    for (const ToolCall& call : batch.calls) {
      const TextView target = muse_tool_target(call);
      const std::string text = tool_call_event_text(call.name, target, call.args);
      const std::string uid = "tool:" + call.id;
      SessionEventRow row = response_row(batch.ids, EventKind::ToolUse, text);
      row.event_uid = uid;
      if (&call != &batch.calls.front()) row.token_json.reset();
      TRY(write_event(row));
      TRY(write_tool_call(call, target, row.message_id));
    }
    return {};
  }

  Result<void> write(const ToolResultBatchCommitted& batch) {
    for (const ToolResult& result : batch.results) TRY(write_tool_result(result));
    return {};
  }

  Result<void> write(const ModelCompleted& step) {
    if (step.model) model_ = step.model;
    return {};
  }

  Result<void> write(const RunTerminal& end) {
    return write_marker({.turn_id = event().run_id,
                         .kind = "turn_end",
                         .subkind = "terminal",
                         .text = end.terminal,
                         .payload_json = fields_object_json({{"terminal", end.terminal}, {"reason", end.reason}})});
  }

  Result<void> write(const SessionOpened& opened) {
    return write_marker({.kind = "session_start",
                         .subkind = "session.opened.observed",
                         .payload_json = fields_object_json({{"resume", opened.resume}})});
  }

  Result<void> write(const SessionResumed&) {
    return write_marker({.kind = "session_resumed", .subkind = "session.resumed"});
  }

  Result<void> write(const SessionEnd& end) {
    return write_marker({.kind = "session_end", .subkind = "session.end", .text = end.exit_reason});
  }

  Result<void> write(const SessionMetadata& change) {
    if (change.model_id) model_ = change.model_id;
    return write_marker({.kind = "model_switch", .subkind = "runtime.session.metadata", .text = change.model_id});
  }

  // These two have no rows: they inform the tool results and the edges to the subagents.
  Result<void> write(const ToolBatchTerminal&) { return {}; }
  Result<void> write(const ChildLinked&) { return {}; }

  Result<void> write_tool_call(const ToolCall& call, TextView target, std::string_view message_id) {
    const int64_t ts_ms = event().recorded_at_ms;
    summary_.spawn_calls += call.name == SPAWN_TOOL;
    TRY(upsert_tool_call(store_, {.session = key_,
                                  .message_id = message_id,
                                  .tool_use_id = call.id,
                                  .ts_ms = ts_ms,
                                  .name = call.name,
                                  .target = target,
                                  .args_json = json::to_text(call.args)}));
    if (!target || !is_file_edit(call)) return {};
    return upsert_file_edit(store_, {.session = key_,
                                     .message_id = message_id,
                                     .tool_use_id = call.id,
                                     .ts_ms = ts_ms,
                                     .cwd = cwd_,
                                     .file_path = *target,
                                     .tool_name = call.name});
  }

  Result<void> write_tool_result(const ToolResult& result) {
    const std::string uid = "result:" + result.tool_call_id;
    ToolResultFacts facts = outcomes_.facts(result);
    results_.number(facts);
    TRY(write_event({.message_id = uid,
                     .role = Role::ToolResult,
                     .kind = EventKind::ToolResult,
                     .text = result.text,
                     .event_uid = uid,
                     .facts = &facts}));
    if (facts.result_status != ResultStatus::Unknown) {
      return set_tool_call_error(store_, key_, result.tool_call_id, facts.result_status != ResultStatus::Completed);
    }
    ++summary_.results_without_outcome;
    return {};
  }

  SessionEventRow assistant_row(TextView message_id, EventKind kind, std::string_view text) const {
    SessionEventRow row{.message_id = message_id.value_or(event().key),
                        .role = Role::Assistant,
                        .kind = kind,
                        .text = text,
                        .model = model_,
                        .event_uid = event().key};
    const auto [step, carries_usage] = steps_.by_event[position_];
    if (!step) return row;
    if (step->model) row.model = step->model;
    if (carries_usage) row.token_json = step->usage_json;
    row.stop_reason = step->finish_reason;
    return row;
  }

  SessionEventRow response_row(const ResponseIds& ids, EventKind kind, std::string_view text) const {
    SessionEventRow row = assistant_row(ids.message_id, kind, text);
    row.request_id = ids.response_id;
    row.provider_message_id = row.message_id;
    return row;
  }

  Result<void> write_event(SessionEventRow row) {
    row.session = key_;
    row.project = row.cwd = cwd_;
    row.ts_ms = event().recorded_at_ms;
    row.agent_version = transcript_.metadata.build_semver;
    row.turn_id = event().run_id;
    ++summary_.events;
    return upsert_session_event(store_, row);
  }

  Result<void> write_marker(SessionMarkerRow row) {
    row.session = key_;
    row.marker_uid = event().key;
    row.ts_ms = event().recorded_at_ms;
    summary_.marker_changes += TRY(upsert_session_marker(store_, row));
    return {};
  }

  Result<void> write_session_row(std::string_view raw_path) {
    const kit::TimeSpan activity = transcript_.activity();
    const SessionRowUpdate row{.session = key_,
                               .cwd = cwd_,
                               .first_activity_ms = activity.first.value_or(0),
                               .last_activity_ms = activity.last.value_or(0),
                               .last_assistant_text = last_assistant_text_,
                               .raw_path = raw_path};
    TRY(upsert_session_row(store_, row, SessionRowMode::Merge));
    return store_.execute(
        "UPDATE sessions SET first_activity_ms = ?, last_activity_ms = ?, last_assistant_text = ?, "
        "models_json = NULLIF(?, '[]'), first_prompt = CASE WHEN ? THEN first_prompt ELSE ? END, "
        "agent_version = COALESCE(?, agent_version) WHERE source = 'muse' AND session_id = ?",
        row.first_activity_ms, row.last_activity_ms, last_assistant_text_, json::to_text(transcript_.models()),
        is_subagent_, first_prompt_, transcript_.metadata.build_semver, key_.session_id);
  }

  sql::Connection& store_;
  const Transcript& transcript_;
  const bool is_subagent_;
  const SessionKey key_ = transcript_.key();
  const TextView cwd_ = transcript_.metadata.workspace_root;
  const ToolOutcomes outcomes_{transcript_.events};
  const PairedSteps steps_ = pair_muse_model_steps(transcript_.events);

  /// Of the event being written.
  size_t position_ = 0;
  TextView model_ = transcript_.metadata.model_id;
  TextView first_prompt_;
  TextView last_assistant_text_;
  ToolResultIndexer results_;
  WriteSummary summary_{.unattached_usage_steps = steps_.unattached_usage};
};

}  // namespace

Result<WriteSummary> write_muse_session(sql::Connection& store, const Log& log) {
  const SessionKey session = log.transcript->key();
  const bool is_subagent = is_subagent_log(log.path);
  const bool is_also_remote = TRY(has_remote_presence(store, session));
  auto reconcile = TRY(EvidenceReconcile::arm(store, session, {.only_matching_history = is_also_remote}));
  const WriteSummary summary = TRY(SessionWriter(store, *log.transcript, is_subagent).run(utf8_lossy(log.path)));
  TRY(reconcile.retire_unwritten());
  if (is_subagent) TRY(forget_local_session(store, session));
  return summary;
}

}  // namespace zarvick::muse
