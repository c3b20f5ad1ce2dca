#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/claude/meta_fold.h"
#include "source/acquisition_report.h"
#include "sql/connection.h"

namespace zarvick::claude {

/// The source under which the cursors of the sidecars are kept.
inline constexpr std::string_view META_CURSOR_SOURCE = "claude-subagent-meta";

/// What a subagent's sidecar and first record say about it.
struct ClaudeSubagentMeta {
  std::string transcript_path;
  /// The subagent's own session id. Older clients wrote none; its records then stay with the parent.
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_type;
  std::optional<std::string> description;
  std::optional<std::string> model;
  /// The parent's call that started it.
  std::optional<std::string> tool_use_id;
  std::optional<int64_t> spawn_depth;
  std::optional<int64_t> started_at_ms;
  uint64_t bytes_read = 0;
};

/// What cannot be read is absent.
ClaudeSubagentMeta read_claude_subagent_meta(std::string_view path, const ClaudeMetaFold& fold);

struct ClaudeSubagentCapture {
  std::vector<ClaudeSubagentMeta> subagents;
  AcquisitionReport report;
};

/// Finds the session's subagents below its transcript's directory, in path order. That takes the identity of every
/// subagent transcript there, so it advances the scans of their cursors.
Result<ClaudeSubagentCapture> capture_claude_subagents(sql::Connection& store, std::string_view parent_transcript,
                                                       std::string_view session_id);

}  // namespace zarvick::claude
