/*
 * Turns a captured Vibe session into rows and a summary. `normalize` fills in the directory,
 * activity and title first, then sends each history entry through `add_entry`, which treats it as
 * a message, a tool effect or, failing both, a marker. `begin_event` reads the directory out of
 * the summary, so that must be set before the first entry. Row fields may point into local
 * strings, which works because adding a row copies its texts.
 */
#include <unordered_set>

#include "base/number.h"
#include "ingest/content_text.h"
#include "json/write.h"
#include "providers/kit/content_blocks.h"
#include "providers/mistral_vibe/plugin.h"

namespace zarvick::mistral_vibe {
namespace {

enum class EffectStatus { Running, Completed, Failed, Skipped, Cancelled };
ENUM_NAMES(EffectStatus, "running", "completed", "failed", "skipped", "cancelled")

Result<EffectStatus> effect_status(const json::Value& entry) {
  const auto name = entry["state"]["status"].string();
  TRY(require(name.has_value(), "INVALID_EFFECT_STATUS"));
  const auto status = parse_name<EffectStatus>(*name);
  TRY(require(status.has_value(), "UNKNOWN_EFFECT_STATUS"));
  return *status;
}

/// The columns that all events of an entry share.
Result<SessionEventRow> begin_event(const kit::SessionRows& rows, const json::Value& entry, std::string_view id) {
  const auto created_at = entry["createdAt"].integer();
  TRY(require(created_at.has_value(), "INVALID_ENTRY: missing createdAt"));
  // The role is only a default, which `add_message` replaces for a user's message.
  return SessionEventRow{.project = rows.summary.cwd,
                         .cwd = rows.summary.cwd,
                         .message_id = id,
                         .parent_id = entry["inputEntryId"].string(),
                         .ts_ms = *created_at,
                         .role = Role::Assistant,
                         .raw_kind = entry["type"].string()};
}

void add_marker(kit::SessionRows& rows, const json::Value& entry, std::string_view id) {
  rows.add_marker({.marker_uid = fmt::format("marker:{}", id),
                   .ts_ms = entry["createdAt"].integer(),
                   .message_id = id,
                   .parent_id = entry["relatedEntryId"].string(),
                   .kind = entry["type"].string().value_or("unknown"),
                   .text = first_present(entry["text"].string(), entry["message"].string())},
                  entry);
}

Result<void> add_message(kit::SessionRows& rows, const json::Value& entry, std::string_view id) {
  // System messages leave no row. This must come before the role check, which would refuse them.
  if (entry["role"] == "system") return {};
  TRY(require(is_one_of(entry["role"].string(), {"user", "assistant"}), "INVALID_ENTRY: role"));
  auto event = TRY(begin_event(rows, entry, id));
  const auto uid = kit::block_uid(id, 0);
  const auto text = join(collect_text_blocks(entry["content"]), "\n\n");
  if (entry["role"] == "user") event.role = Role::User;
  event.event_uid = uid;
  event.text = text;
  rows.add_event(event);

  // A blank message keeps its event, but gives neither a prompt nor a summary text.
  if (is_blank(text)) return {};
  if (event.role == Role::User) {
    rows.add_prompt(text, event.ts_ms, event.project);
    // The first non-blank user message stays, whereas each later assistant text replaces the one
    // before.
    if (!rows.summary.first_prompt) rows.summary.first_prompt = kit::clip_first_prompt(text);
  } else {
    rows.summary.last_assistant_text = text;
  }
  return {};
}

void add_call(kit::SessionRows& rows, const json::Value& entry, SessionEventRow event, std::string_view name,
              std::optional<bool> is_error) {
  const auto id = event.message_id;
  // The effect's id serves as both message id and call id, which is how the result finds its call.
  rows.add_tool_call({.message_id = id,
                      .tool_use_id = id,
                      .ts_ms = event.ts_ms,
                      .name = name,
                      .args_json = json::to_text(entry["detail"]["input"]),
                      .is_error = is_error});
  // The suffix keeps the two events of one entry apart: effect-7 gives effect-7:call and
  // effect-7:result.
  const auto uid = fmt::format("{}:call", id);
  event.event_uid = uid;
  event.text = name;
  rows.add_tool_use(event, id);
}

void add_result(kit::SessionRows& rows, const json::Value& entry, SessionEventRow event, bool is_error) {
  const auto& state = entry["state"];
  const auto uid = fmt::format("{}:result", event.message_id);
  event.event_uid = uid;
  // A result is dated by the entry's last update, or by its creation if no update is given.
  event.ts_ms = entry["updatedAt"].integer().value_or(event.ts_ms);
  // Takes the output, else the error's message, else the reason; with none of them the text is
  // empty, not absent.
  event.text = first_present(state["outputText"].string(), state["error"]["message"].string(), state["reason"].string())
                   .value_or("");
  rows.add_tool_result(event, kit::flagged_result_facts(state["output"], event.message_id, is_error, "tool_status"));
}

/// One entry holds both the call and, once it has ended, its result.
Result<void> add_tool_effect(kit::SessionRows& rows, const json::Value& entry, std::string_view id) {
  TRY(require(id.starts_with("effect-"), "INVALID_EFFECT_ID"));
  const auto name = first_present(entry["detail"]["toolName"].string(), entry["title"].string());
  TRY(require(name.has_value(), "INVALID_EFFECT_NAME"));
  const auto event = TRY(begin_event(rows, entry, id));
  const auto status = TRY(effect_status(entry));

  std::optional<bool> is_error;
  // Completed gives false and failed gives true. Running, skipped and cancelled leave the flag
  // absent, so the call is stored with its outcome unknown and without a result.
  if (status == EffectStatus::Completed || status == EffectStatus::Failed) is_error = status == EffectStatus::Failed;
  add_call(rows, entry, event, *name, is_error);
  if (is_error) add_result(rows, entry, event, *is_error);
  // These two have ended without a result, so a marker carries the entry's state instead.
  if (status == EffectStatus::Skipped || status == EffectStatus::Cancelled) add_marker(rows, entry, id);
  return {};
}

Result<void> add_entry(kit::SessionRows& rows, const json::Value& entry, std::string_view id) {
  if (entry["type"] == "message") return add_message(rows, entry, id);
  if (entry["type"] == "effect" && entry["detail"]["kind"] == "tool") return add_tool_effect(rows, entry, id);
  // Effects that are not tools, and types not handled above, still leave a trace this way.
  add_marker(rows, entry, id);
  return {};
}

kit::TimeSpan activity_of(const json::Value& snapshot) {
  kit::TimeSpan span{snapshot["session"]["createdAt"].integer(), snapshot["session"]["updatedAt"].integer()};
  for (const auto& entry : snapshot["history"]["entries"].items()) {
    span.include(entry["createdAt"].integer());
    // An update moves only the end of the span, and never back: from an end of 500, an update at
    // 400 leaves 500 and one at 700 gives 700.
    span.last = max_present(span.last, entry["updatedAt"].integer());
  }
  // Zero stands in for a missing time, because an empty activity would keep the committer from
  // writing the session row.
  return {span.first.value_or(0), span.last.value_or(0)};
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto& snapshot = payload["state"];
  rows.summary.cwd = owned(payload["runtime"]["session_metadata"]["cwd"].string());
  rows.summary.activity = activity_of(snapshot);
  rows.summary.title = owned(snapshot["session"]["title"].string());

  // Holds views into the payload, which outlives the loop. Ids must be unique because the
  // identifiers of events, calls and markers are built from them.
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : snapshot["history"]["entries"].items()) {
    const auto id = non_empty(entry["id"].string());
    TRY(require(id.has_value(), "INVALID_ENTRY_ID"));
    TRY(require(seen.insert(*id).second, "DUPLICATE_ENTRY_ID"));
    TRY(add_entry(rows, entry, *id));
  }
  return {};
}

}  // namespace zarvick::mistral_vibe
