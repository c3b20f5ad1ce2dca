/*
 * Turns rollout records into marker rows, which RecordRows::add_marker files under the record's
 * line. The typed path picks a kind from the record's type and then its payload type, and yields
 * nothing for the types it lists as folded or as having no marker. Turn contexts update the model
 * and the turn in the shared fold state first, and leave a row only when their digest changes. The
 * watch spans the folding of one record and compares the store's change count, so `watch` has to
 * come before the folding and `flush_unknown_marker` after it.
 */
#include "providers/codex/rollout/markers.h"

#include "base/hash.h"
#include "ingest/payload_json.h"
#include "providers/codex/rollout/usage_snapshot.h"

namespace zarvick::codex {
namespace {

// The views can point into the record, as `subkind` mostly does, so a marker must not outlive the
// record it was made from.
struct Marker {
  std::string_view kind;
  std::string_view subkind;
  std::optional<std::string> payload_json;
  TextView parent_id;
};

// Keeps the size of a long text instead of the text: "abc" gives {"bytes": 3}, and a value that is
// no string counts as 0.
std::optional<std::string> byte_count_payload(const json::Value& text) {
  return fields_object_json({{"bytes", text.string().value_or("").size()}});
}

std::optional<Marker> subagent_marker(std::string_view type, const json::Value& payload) {
  return Marker{"subagent_notification", type,
                fields_object_json({{"call_id", payload["call_id"].string()},
                                    {"agent_id", payload["agent_id"].string()},
                                    {"success", payload["success"].boolean()}}),
                payload["call_id"].string()};
}

// A type listed here gets no marker from `event_marker`. If the folding then leaves no row for it
// either, only UnusedRecordWatch still makes it visible.
bool is_folded_event(const RolloutRecord& record) {
  return record.is_delta() || record.is_native_command() || record.is_file_change() ||
         is_one_of(record.payload_type,
                   {"user_message", "agent_message", "agent_reasoning", "token_count", "thread_settings_applied",
                    "exec_command_end", "patch_apply_end", "mcp_tool_call_end", "web_search_end"});
}

std::optional<Marker> event_marker(const RolloutRecord& record) {
  if (is_folded_event(record)) return std::nullopt;
  const std::string_view type = record.payload_type;
  const json::Value& payload = record.payload;
  // The kind groups related types, while the event's own type stays readable as the subkind.
  const auto with_field = [&](std::string_view kind, std::string_view name, const json::Value& value) {
    return Marker{kind, type, fields_object_json({{name, value}})};
  };
  // This row keeps the root turn, which is why `digest_turn_context` can leave that id out for the
  // same turn.
  if (type == "task_started") return with_field(type, "root_turn_id", payload["root_turn_id"]);
  if (type == "task_complete") return with_field(type, "duration_ms", payload["duration_ms"].integer());
  if (type == "stream_error") return with_field(type, "message", payload["message"].string());
  if (type == "turn_diff") return Marker{type, type, byte_count_payload(payload["unified_diff"])};
  if (type == "context_compacted") return Marker{"compaction_boundary", type};
  if (is_one_of(type, {"entered_review_mode", "exited_review_mode"})) return Marker{"review_mode", type};
  // The suffix is tested before the prefix below, so a type that starts with "subagent_" and ends
  // with "_begin" becomes a "tool_begin".
  if (type.ends_with("_begin")) return with_field("tool_begin", "call_id", payload["call_id"].string());
  if (type.starts_with("subagent_")) return subagent_marker(type, payload);
  // The type goes along as the subkind, so that unknown events can still be told apart.
  return Marker{"unknown", type};
}

std::optional<Marker> response_item_marker(const RolloutRecord& record) {
  const std::string_view type = record.payload_type;
  if (type == "reasoning") {
    // Only the size of the encrypted text is kept. A readable summary in the same item is stored
    // separately, by Messages::write_reasoning_summary.
    return Marker{"encrypted_reasoning", type, byte_count_payload(record.payload["encrypted_content"])};
  }
  const bool is_folded = is_one_of(type, {"message", "function_call", "custom_tool_call", "function_call_output",
                                          "custom_tool_call_output", "tool_search_call", "tool_search_output"});
  return is_folded ? std::nullopt : std::optional(Marker{"unknown", type});
}

Marker compaction_marker(const json::Value& history) {
  // An empty history counts as 0 items, while one that is no array has no count at all.
  const json::Value count = history.is_array() ? json::Value(history.items().size()) : json::Value();
  return {"compaction_boundary", "compacted", fields_object_json({{"replacement_items", count}})};
}

std::optional<Marker> typed_marker(const RolloutRecord& record) {
  if (record.type == "event_msg") return event_marker(record);
  if (record.type == "response_item") return response_item_marker(record);
  if (record.type == "compacted") return compaction_marker(record.payload["replacement_history"]);
  // The contexts have their own writer, TurnContexts::write, which decides by content and not by
  // type.
  if (is_one_of(record.type, {"session_meta", "turn_context"})) return std::nullopt;
  return Marker{"unknown", record.type};
}

// Gives both ids or nothing. They are copied because `task_turn_` outlives the record they come
// from.
std::optional<std::pair<std::string, std::string>> turn_and_root(const json::Value& payload) {
  const TextView turn = payload["turn_id"].string(), root = payload["root_turn_id"].string();
  if (!turn || !root) return std::nullopt;
  return std::pair(std::string(*turn), std::string(*root));
}

}  // namespace

Result<void> write_typed_marker(RecordRows& rows, const RolloutRecord& record) {
  const auto marker = typed_marker(record);
  if (!marker) return {};
  return rows.add_marker(record.line, {.ts_ms = record.ts_ms,
                                       .message_id = record.payload["id"].string(),
                                       .parent_id = marker->parent_id,
                                       .turn_id = record.payload["turn_id"].string(),
                                       .kind = marker->kind,
                                       .subkind = marker->subkind,
                                       .payload_json = marker->payload_json});
}

// The turn comes from the fold state, where TurnContexts::write puts it, and not from the record
// as in `write_typed_marker`.
Result<void> write_usage_snapshot_marker(RecordRows& rows, const RolloutRecord& record) {
  return rows.add_marker(record.line, {.ts_ms = record.ts_ms,
                                       .turn_id = rows.state.turn_id,
                                       .kind = "usage_snapshot",
                                       .subkind = "token_count",
                                       .payload_json = encode_usage_snapshot(record.payload["info"])});
}

// A start that lacks one of the ids clears the pair, so a later context is not compared with an
// older task.
void TurnContexts::note_task_started(const json::Value& payload) { task_turn_ = turn_and_root(payload); }

/// Leaves out the ids that differ for every turn, as far as another marker has them.
std::string TurnContexts::digest_turn_context(const json::Value& payload, json::Value bounded) const {
  // `bounded` is a copy, so what is erased here is missing from the digest but not from the stored
  // payload.
  bounded.object()->erase("turn_id");
  // With a task started as (t2, r2), a context for (t2, r2) loses its root id and can match the
  // context of turn t1. A context naming another root keeps the id and so counts as changed. The
  // test of `task_turn_` keeps two absent pairs from passing as equal.
  if (task_turn_ && task_turn_ == turn_and_root(payload)) bounded.object()->erase("root_turn_id");
  return sha256_hex(json::to_text(bounded));
}

Result<void> TurnContexts::write(RecordRows& rows, const RolloutRecord& record) const {
  FoldState& state = rows.state;
  // A context without a model leaves the last one standing, whereas the turn below is replaced
  // even by an absent id. Both happen before the digest is compared, as a repeated context still
  // begins a new turn.
  if (const TextView model = record.payload["model"].string()) state.model = model;
  state.turn_id = record.payload["turn_id"].string();

  const json::Value bounded = bounded_payload(record.payload);
  // The exchange stores the new digest whether or not a row follows, so the comparison is with the
  // context just before and not with any older one.
  const auto previous = std::exchange(state.turn_context_digest, digest_turn_context(record.payload, bounded));
  if (previous == state.turn_context_digest) return {};
  return rows.add_marker(record.line, {.ts_ms = record.ts_ms,
                                       .turn_id = state.turn_id,
                                       .kind = record.type,
                                       .subkind = record.type,
                                       .payload_json = json::to_text(bounded)});
}

void UnusedRecordWatch::watch(const RolloutRecord& record) {
  const bool may_leave_no_row = is_one_of(record.type, {"session_meta", "turn_context"}) ||
                                record.is_event("thread_settings_applied") || record.is_delta();
  // Only a pointer is kept, and records that may rightly leave no row are not watched at all.
  pending_ = may_leave_no_row ? nullptr : &record;
  changes_before_ = rows_.store.total_changes();
}

Result<void> UnusedRecordWatch::flush_unknown_marker() {
  // Taking the pointer out makes a second flush do nothing.
  const RolloutRecord* record = std::exchange(pending_, nullptr);
  // Any change to the store through this connection since `watch` counts as use, including a
  // marker that the record got by its type.
  if (!record || rows_.store.total_changes() != changes_before_) return {};
  return rows_.add_marker(record->line, {.ts_ms = record->ts_ms,
                                         .turn_id = record->payload["turn_id"].string(),
                                         .kind = "unknown",
                                         .subkind = non_empty(record->payload_type).value_or(record->type)});
}

}  // namespace zarvick::codex
