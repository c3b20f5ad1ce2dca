#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "ingest/tool_result_facts.h"
#include "providers/kit/write/session_rewrite.h"
#include "providers/opencode/format.h"
#include "providers/opencode/tools.h"

namespace zarvick::opencode {

/// Turns a session's messages, in order, into events, tool calls, file edits, markers and prompts.
class MessageWriter {
 public:
  MessageWriter(kit::SessionRewrite& rows, TextView session_cwd) : rows_(rows), session_cwd_(session_cwd) {}

  /// Only the messages of the user and the assistant have rows.
  Result<void> write(const Message& message, std::span<const Part> parts);

  /// Points into one of the parts.
  TextView last_assistant_text() const { return last_assistant_text_; }

 private:
  Result<void> write_user_part(const Part& part);
  Result<void> write_assistant_parts(std::span<const Part> parts);
  Result<void> write_reasoning(const Part& part);
  Result<void> write_assistant_text(const Part& part);
  Result<void> write_tool_call(const ToolPart& tool);
  Result<void> write_tool_result(const ToolPart& tool);

  /// The event's uid is "{family}:{id}".
  Result<void> add_event(SessionEventRow event, std::string_view family, std::string_view id, TextView text);
  Result<void> add_marker(const Part& part, SessionMarkerRow marker);
  SessionEventRow event_of_kind(EventKind kind) const;

  kit::SessionRewrite& rows_;
  TextView session_cwd_;
  TextView last_assistant_text_;
  ToolResultIndexer results_;
  /// What the events of the current message share.
  SessionEventRow message_;
  bool message_has_event_ = false;
};

}  // namespace zarvick::opencode
