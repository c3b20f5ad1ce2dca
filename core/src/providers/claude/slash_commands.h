#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ingest/control_kind.h"
#include "json/record.h"
#include "providers/claude/record_rows.h"

// A local command is written as a chain of user records: a caveat, the invocation, then its output. They may be read
// in different syncs, so what is known of the latest command is kept with the transcript's cursor.

namespace zarvick::claude {

struct SlashCommandFields {
  std::optional<std::string> command_name;
  std::optional<std::string> command_message;
  std::optional<std::string> command_args;

  RECORD_FIELDS(command_name, command_message, command_args)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "*"};
};

/// An invocation whose output may still arrive.
struct PendingInvocation {
  std::string uuid;
  std::string event_uid;
  int64_t ts_ms = 0;
  std::optional<std::string> parent_uuid;
  std::optional<std::string> caveat_event_uid;
  SlashCommandFields fields;
  std::optional<std::string> command_mode;
  std::optional<std::string> origin_kind;
  std::optional<std::string> attachment_type;
  /// Only the first record of each output stream is noted.
  std::optional<std::string> output_event_uid;
  std::optional<uint64_t> stdout_bytes;
  std::optional<std::string> stderr_event_uid;
  std::optional<uint64_t> stderr_bytes;
  /// The latest output record, from which the next one hangs.
  std::optional<std::string> last_uuid;

  RECORD_FIELDS(uuid, event_uid, ts_ms, parent_uuid, caveat_event_uid, fields, command_mode, origin_kind,
                attachment_type, output_event_uid, stdout_bytes, stderr_event_uid, stderr_bytes, last_uuid)
  static constexpr json::Form JSON_FORM{
      .array_form = true,
      .defaulted = "fields",
      .omitted =
          "parent_uuid, caveat_event_uid, command_mode, origin_kind, attachment_type, output_event_uid, "
          "stdout_bytes, stderr_event_uid, stderr_bytes, last_uuid"};
};

struct PendingSlashCommand {
  std::optional<std::string> caveat_uuid;
  std::optional<std::string> caveat_event_uid;
  std::optional<PendingInvocation> invocation;

  RECORD_FIELDS(caveat_uuid, caveat_event_uid, invocation)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "*"};
};

struct SlashCommandTriads {
  /// By the session under which the rows are written.
  std::map<std::string, PendingSlashCommand, std::less<>> pending;

  bool empty() const { return pending.empty(); }

  RECORD_FIELDS(pending)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "*"};
};

/// A control record that has become a text event.
struct ControlEvent {
  const json::Value& record;
  std::string_view session_id;
  std::string_view uuid;
  std::string_view event_uid;
  std::string_view text;
  int64_t ts_ms;
  ControlKind kind;
};

/// Notes the record, and answers the marker of the invocation that it is or adds to, if any.
std::optional<SlashCommandMarker> claude_slash_command_markers(SlashCommandTriads& triads, const ControlEvent& event);

}  // namespace zarvick::claude
