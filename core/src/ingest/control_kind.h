#pragma once

#include <cstdint>

#include "base/record.h"

namespace zarvick {

/// Why a user text event is not a prompt that someone typed. A real prompt has none.
enum class ControlKind : uint8_t {
  SlashCommandCaveat,
  SlashCommandInvocation,
  SlashCommandOutput,
  TaskNotification,
  HookOutput,
  BashPassthroughInput,
  BashPassthroughOutput,
  SystemReminder,
  CodexContextWrapper,
  Meta,
  ResumeMarker,
  Synthetic,
};
ENUM_NAMES(ControlKind, "slash_command_caveat", "slash_command_invocation", "slash_command_output", "task_notification",
           "hook_output", "bash_passthrough_input", "bash_passthrough_output", "system_reminder",
           "codex_context_wrapper", "meta", "resume_marker", "synthetic")

}  // namespace zarvick
