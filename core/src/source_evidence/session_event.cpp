/*
 * Enforces the rules that tie the fields of a session event to its role and kind. Role and kind
 * are resolved first because every later check depends on them, then comes the control kind, then
 * the tool result fields one by one. The first broken rule ends the check with its message, and
 * the payload is never changed.
 */
#include "source_evidence/session_event.h"

#include "base/text.h"
#include "ingest/control_kind.h"
#include "ingest/rows.h"
#include "ingest/tool_result_facts.h"

namespace zarvick {
namespace {

/// In the order in which they are checked.
constexpr std::string_view TOOL_RESULT_FIELDS[] = {
    "tool_use_id",   "payload_bytes", "payload_truncated", "payload_hash",        "call_index", "event_index",
    "result_status", "event_source",  "error_signal",      "subagent_session_id", "agent_id"};

constexpr std::string_view EVENT_SOURCES[] = {"tool_result", "subagent_notification", "function_call_output"};

constexpr std::string_view ERROR_SIGNALS[] = {"tool_result.is_error", "exit_code",   "patch_apply",           "mcp_err",
                                              "subagent_status",      "tool_status", "tool_call_state.status"};

template <NamedEnum E>
std::optional<E> named(const json::Value& value) {
  // Anything but a string is looked up as empty text, instead of failing with a type error of its
  // own.
  return parse_name<E>(value.string().value_or(""));
}

Result<void> validate_control_kind(const json::Value& control_kind, bool is_user_text) {
  if (!control_kind.has_value()) return {};
  // Comes before the check of the place, so an unknown name on an assistant's event is reported as
  // unsupported, not as misplaced.
  if (!named<ControlKind>(control_kind)) return fail("INVALID_ARGUMENT: unsupported control_kind value");
  if (!is_user_text) return fail("INVALID_ARGUMENT: control_kind is only valid on a user text event");
  return {};
}

// Only three fields have a closed list of values; the rest pass here.
bool is_supported_value(std::string_view field, const json::Value& value) {
  if (field == "result_status") return named<ResultStatus>(value).has_value();
  if (field == "event_source") return contains(EVENT_SOURCES, value.string());
  if (field == "error_signal") return contains(ERROR_SIGNALS, value.string());
  return true;
}

Result<void> validate_tool_result_field(std::string_view field, const json::Value& value, EventKind kind) {
  const bool is_call_id = field == "tool_use_id";
  // The call id is the one field that a call and its result share: on a `ToolUse` event
  // `tool_use_id` passes, while `payload_bytes` fails.
  if (kind != EventKind::ToolResult && !(is_call_id && kind == EventKind::ToolUse))
    return fail("INVALID_ARGUMENT: {} is only valid on a tool_result event (tool_use_id also accepts tool_use)", field);
  if (is_call_id && !non_blank(value.string())) return fail("INVALID_ARGUMENT: tool_use_id must not be empty");
  // A value that is no integer counts as 0 and passes, so one test serves text, flags and numbers
  // alike: -1 fails, 0 and "abc" do not.
  if (value.integer().value_or(0) < 0) return fail("INVALID_ARGUMENT: {} must not be negative", field);
  if (!is_supported_value(field, value)) return fail("INVALID_ARGUMENT: unsupported {} value", field);
  return {};
}

}  // namespace

Result<void> validate_session_event_payload(const json::Object& payload) {
  const auto role = named<Role>(payload["role"]);
  const auto kind = named<EventKind>(payload["kind"]);
  if (!role || !kind) return fail("INVALID_ARGUMENT: invalid event role or kind");
  TRY(validate_control_kind(payload["control_kind"], role == Role::User && kind == EventKind::Text));
  for (const std::string_view field : TOOL_RESULT_FIELDS) {
    // Fields without a value are skipped, so a tool result need not carry any of them. `kind` can
    // be dereferenced because an unknown one has already returned above.
    if (payload[field].has_value()) TRY(validate_tool_result_field(field, payload[field], *kind));
  }
  return {};
}

}  // namespace zarvick
