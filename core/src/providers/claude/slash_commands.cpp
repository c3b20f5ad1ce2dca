/*
 * Joins the records of a local command into one marker, through an entry for each session that
 * goes from caveat to invocation to output. The invocation and each output that belongs to it
 * answer a full marker with all that is known so far, under the invocation's uuid, so later
 * markers repeat the key of the first. Only the latest command of a session is followed: a new
 * caveat or invocation displaces the one before.
 */
#include "providers/claude/slash_commands.h"

#include "base/text.h"
#include "ingest/payload_json.h"
#include "providers/claude/control_text.h"

namespace zarvick::claude {
namespace {

// Prefers the text in the stdout tag, then that in the stderr tag, then the whole trimmed text.
// The result is in bytes, not characters.
size_t local_command_output_len(std::string_view text) {
  return first_present(extract_tag_text(text, "local-command-stdout"), extract_tag_text(text, "local-command-stderr"))
      .value_or(trim(text))
      .size();
}

SlashCommandMarker slash_command_marker(const PendingInvocation& invocation) {
  const json::Object payload{
      {"command_name", invocation.fields.command_name},  {"command_message", invocation.fields.command_message},
      {"command_args", invocation.fields.command_args},  {"command_mode", invocation.command_mode},
      {"origin_kind", invocation.origin_kind},           {"attachment_type", invocation.attachment_type},
      {"caveat_event_uid", invocation.caveat_event_uid}, {"invocation_event_uid", invocation.event_uid},
      {"output_event_uid", invocation.output_event_uid}, {"stdout_bytes", invocation.stdout_bytes},
      {"stderr_event_uid", invocation.stderr_event_uid}, {"stderr_bytes", invocation.stderr_bytes},
  };
  return {.invocation_key = invocation.uuid,
          .ts_ms = invocation.ts_ms,
          .parent_id = invocation.parent_uuid,
          .payload_json = fields_object_json(payload)};
}

SlashCommandMarker note_invocation(PendingSlashCommand& command, const ControlEvent& event) {
  const auto tag = [&](std::string_view name) { return owned(extract_tag_text(event.text, name)); };
  const TextView parent = event.record["parentUuid"].string();
  const json::Value& attachment = event.record["attachment"];
  // Replaces a former invocation along with its outputs, but keeps the caveat. The caveat is tied
  // in only if it is this record's parent; the test for a parent is needed because two absent
  // values would compare equal.
  command.invocation = PendingInvocation{
      .uuid = std::string(event.uuid),
      .event_uid = std::string(event.event_uid),
      .ts_ms = event.ts_ms,
      .parent_uuid = owned(parent),
      .caveat_event_uid = parent && parent == command.caveat_uuid ? command.caveat_event_uid : std::nullopt,
      .fields = {tag("command-name"), tag("command-message"), tag("command-args")},
      .command_mode = owned(non_empty(attachment["commandMode"].string())),
      .origin_kind = owned(non_empty(event.record["origin"]["kind"].string())),
      .attachment_type = owned(non_empty(attachment["type"].string())),
  };
  return slash_command_marker(*command.invocation);
}

std::optional<SlashCommandMarker> note_output(SlashCommandTriads& triads, const ControlEvent& event) {
  const auto command = triads.pending.find(event.session_id);
  // Output that follows a bare caveat, or nothing at all, has no invocation to add to.
  if (command == triads.pending.end() || !command->second.invocation) return std::nullopt;
  PendingInvocation& invocation = *command->second.invocation;
  const TextView parent = event.record["parentUuid"].string();
  // Outputs may form a chain: if B hangs from the invocation A, then C is accepted whether its
  // parent is A or B.
  if (!parent || (parent != invocation.uuid && parent != invocation.last_uuid)) return std::nullopt;

  const bool is_stderr = trim_start(event.text).starts_with("<local-command-stderr>");
  auto& event_uid = is_stderr ? invocation.stderr_event_uid : invocation.output_event_uid;
  if (!event_uid) {
    event_uid = event.event_uid;
    (is_stderr ? invocation.stderr_bytes : invocation.stdout_bytes) = local_command_output_len(event.text);
  }
  // Moves on even when the stream was already noted, or the next record in the chain would find no
  // parent.
  invocation.last_uuid = event.uuid;
  return slash_command_marker(invocation);
}

}  // namespace

std::optional<SlashCommandMarker> claude_slash_command_markers(SlashCommandTriads& triads, const ControlEvent& event) {
  switch (event.kind) {
    case ControlKind::SlashCommandCaveat:
      // Starts the entry over, so output of an earlier invocation is no longer matched.
      triads.pending[std::string(event.session_id)] = {owned(event.uuid), owned(event.event_uid), std::nullopt};
      return std::nullopt;
    case ControlKind::SlashCommandInvocation:
      // The lookup creates an entry if there is none, so an invocation without a caveat still gets
      // its marker.
      return note_invocation(triads.pending[std::string(event.session_id)], event);
    case ControlKind::SlashCommandOutput:
      return note_output(triads, event);
    default:
      return std::nullopt;
  }
}

}  // namespace zarvick::claude
