#pragma once

#include <span>
#include <string_view>
#include <unordered_map>

#include "ingest/tool_result_facts.h"
#include "providers/muse/transcript.h"

namespace zarvick::muse {

inline constexpr std::string_view SPAWN_TOOL = "subagent_spawn";

/// A view into the call's arguments.
TextView muse_tool_target(const ToolCall& call);

bool is_file_edit(const ToolCall& call);

/// A result does not say how its call ended; another record does, anywhere in the log. Borrows from the events.
class ToolOutcomes {
 public:
  explicit ToolOutcomes(std::span<const Event> events);

  /// All but the numbering.
  ToolResultFacts facts(const ToolResult& result) const;

 private:
  struct Call {
    std::string_view name;
    TextView outcome;
  };

  std::unordered_map<std::string_view, Call> calls_;
};

}  // namespace zarvick::muse
