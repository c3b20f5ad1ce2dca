/*
 * Walks the messages of one session and turns their parts into rows of a SessionRewrite. For each
 * message, write fills message_ with what its events share and sends the parts down the user's or
 * the assistant's path, where helpers copy message_ and change what differs. Messages have to come
 * in session order, because last_assistant_text_ keeps the latest text and results_ numbers tool
 * results across messages. The views held here point into the record, which must outlive the
 * writer.
 */
#include "providers/opencode/message_writer.h"

#include <algorithm>
#include <map>

#include "base/cancellation.h"
#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "ingest/tool_call_text.h"
#include "json/write.h"

namespace zarvick::opencode {
namespace {

/// Only the last step has a say.
TextView stop_reason(const Message& message, std::span<const Part> parts) {
  // The search starts at the back: steps with the reasons "a" and "b" give "b". If the last step
  // has no reason, the message's own finish counts and not the reason of an earlier step.
  const auto last_step =
      std::find_if(parts.rbegin(), parts.rend(), [](const Part& part) { return part.is("step-finish"); });
  if (last_step == parts.rend()) return message.finish;
  return first_present(non_empty(last_step->data["reason"].string()), message.finish);
}

/// Of several parts with one call id, the last has the call's latest state.
std::map<std::string_view, const Part*> last_part_of_each_call(std::span<const Part> parts) {
  std::map<std::string_view, const Part*> last;
  for (const Part& part : parts) {
    if (const auto tool = ToolPart::of(part)) last[tool->call_id] = &part;
  }
  return last;
}

/// The metadata has one member for each provider.
bool has_encrypted_reasoning(const Part& part) {
  // Metadata of the form {"p": {"k": v}} is tested as the pair k and v, so a single redacted entry
  // under one provider is enough.
  return std::ranges::any_of(part.data["metadata"].members(), [](const json::Member& provider) {
    return std::ranges::any_of(provider.value.members(),
                               [](const json::Member& entry) { return is_redacted_content(entry.key, entry.value); });
  });
}

}  // namespace

Result<void> MessageWriter::write(const Message& message, std::span<const Part> parts) {
  TRY(check_sweep_cancelled());
  const TextView cwd = first_present<std::string_view>(message.cwd, session_cwd_);
  // Assigning the whole struct resets the fields not named here, so the role, model and tokens of
  // an earlier assistant message cannot leak into a user's message.
  message_ = {.project = cwd,
              .cwd = cwd,
              .message_id = message.id,
              .parent_id = message.parent_id,
              .ts_ms = message.time_created};
  if (message.role == "user") {
    for (const Part& part : parts) TRY(write_user_part(part));
  }
  // The user's parts are already written at this point, and any other role leaves without a row.
  if (message.role != "assistant") return {};

  message_.role = Role::Assistant;
  message_.model = message.model;
  message_.token_json = message.token_json;
  message_.provider = message.provider_id;
  message_.stop_reason = stop_reason(message, parts);
  // add_event sets this flag but add_marker does not. An assistant message with nothing but
  // encrypted reasoning therefore gets its marker and also the plain "message" event that carries
  // its model and tokens.
  message_has_event_ = false;
  TRY(write_assistant_parts(parts));
  // The model and the tokens of a message count even when it said nothing.
  return message_has_event_ ? Result<void>() : add_event(message_, "message", message.id, std::nullopt);
}

Result<void> MessageWriter::write_user_part(const Part& part) {
  TRY(check_sweep_cancelled());
  if (part.is("compaction")) {
    return add_marker(part, {.kind = "compaction_boundary",
                             .payload_json = fields_object_json({{"auto", part.data["auto"].boolean()}})});
  }
  const TextView text = part.text();
  if (!text) return {};

  // This is a copy, so the control kind of a synthetic part does not carry over to the parts after
  // it.
  SessionEventRow event = message_;
  if (part.is_synthetic()) event.control_kind = ControlKind::Synthetic;
  TRY(add_event(event, "text", part.id, text));
  // Synthetic or blank text stays an event but is no prompt. For " fix it " the event is given the
  // text with its spaces, the prompt "fix it".
  if (part.is_synthetic() || is_blank(*text)) return {};
  return rows_.add_prompt(trim(*text), event.ts_ms, event.project);
}

Result<void> MessageWriter::write_assistant_parts(std::span<const Part> parts) {
  // A call with parts at positions 2 and 5 is written once, at position 5 and with the state found
  // there. The loop compares addresses with this map, so both have to walk the same span.
  const auto last_part_of_call = last_part_of_each_call(parts);
  for (const Part& part : parts) {
    TRY(check_sweep_cancelled());
    if (part.is("reasoning")) {
      TRY(write_reasoning(part));
    } else if (part.text() && !part.is_synthetic()) {
      TRY(write_assistant_text(part));
    } else if (const auto tool = ToolPart::of(part); tool && last_part_of_call.at(tool->call_id) == &part) {
      TRY(write_tool_call(*tool));
      TRY(write_tool_result(*tool));
    }
  }
  return {};
}

Result<void> MessageWriter::write_reasoning(const Part& part) {
  if (const TextView text = non_blank(part.data["text"].string())) {
    return add_event(event_of_kind(EventKind::Thinking), "reasoning", part.id, text);
  }
  if (!has_encrypted_reasoning(part)) return {};
  return add_marker(part, {.kind = "encrypted_reasoning", .subkind = "reasoning"});
}

Result<void> MessageWriter::write_assistant_text(const Part& part) {
  // Each text part overwrites the one before, so after the last message this is the final text of
  // the session. Only this view is shortened; the event is handed the full text.
  last_assistant_text_ = first_chars(*part.text(), NORMALIZED_TEXT_CHARS);
  return add_event(message_, "text", part.id, part.text());
}

Result<void> MessageWriter::write_tool_call(const ToolPart& tool) {
  const TextView target = tool.target();
  TRY(add_event(event_of_kind(EventKind::ToolUse), "tool_use", tool.call_id,
                tool_call_event_text(tool.name, target, tool.input())));
  TRY(rows_.add_tool_call({.message_id = message_.message_id,
                           .tool_use_id = tool.call_id,
                           .ts_ms = message_.ts_ms,
                           .name = tool.name,
                           .target = target,
                           .args_json = json::to_text(tool.input()),
                           .is_error = tool.has_failed()}));
  // An edit row needs a path, so a call without a target leaves only its event and its tool call
  // row.
  if (!target || !tool.changes_a_file()) return {};
  return rows_.add_file_edit({.message_id = message_.message_id,
                              .tool_use_id = tool.call_id,
                              .ts_ms = message_.ts_ms,
                              .cwd = message_.cwd,
                              .file_path = *target,
                              .tool_name = tool.name});
}

Result<void> MessageWriter::write_tool_result(const ToolPart& tool) {
  const json::Value& output = tool.output();
  // A call that has no output yet has its call rows but no result, and takes no number from
  // results_.
  if (!output.has_value()) return {};
  ToolResultFacts facts = tool.result_facts();
  results_.number(facts);
  SessionEventRow event = event_of_kind(EventKind::ToolResult);
  event.role = Role::ToolResult;
  // The event holds just the address of this local, which has to stay alive until add_event
  // returns.
  event.facts = &facts;
  // Output that is no string is passed on as JSON text. That temporary lives until the end of this
  // statement, so the conversion has to stay inside the call.
  return add_event(event, "tool_result", tool.call_id,
                   output.is_string() ? output.string() : TextView(json::to_text(output)));
}

Result<void> MessageWriter::add_event(SessionEventRow event, std::string_view family, std::string_view id,
                                      TextView text) {
  // The family keeps the two events of one call apart: call c1 gives "tool_use:c1" and
  // "tool_result:c1".
  const std::string uid = fmt::format("{}:{}", family, id);
  event.event_uid = uid;
  event.text = text;
  message_has_event_ = true;
  return rows_.add_event(event);
}

Result<void> MessageWriter::add_marker(const Part& part, SessionMarkerRow marker) {
  const std::string uid = "part:" + part.id;
  marker.marker_uid = uid;
  marker.ts_ms = message_.ts_ms;
  marker.message_id = message_.message_id;
  return rows_.add_marker(marker);
}

SessionEventRow MessageWriter::event_of_kind(EventKind kind) const {
  SessionEventRow event = message_;
  event.kind = kind;
  return event;
}

}  // namespace zarvick::opencode
