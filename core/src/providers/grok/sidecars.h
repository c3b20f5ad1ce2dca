#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "providers/grok/directory.h"

// The small files beside a session's conversation. One that is no JSON still counts, without the facts it would hold.

namespace zarvick::grok {

inline constexpr std::string_view SUBAGENT_EVIDENCE = "grok_subagent_dir";

/// The marker that stands for one file.
struct SidecarMarker {
  std::string uid;
  std::string_view kind;
  TextView subkind;
  std::optional<int64_t> ts_ms;
  std::string text;
  std::optional<std::string> payload_json;
};

struct SubagentFile {
  std::string path;
  std::optional<std::string> session_id;
  std::optional<std::string> agent_type;
  std::optional<std::string> name;
  std::optional<std::string> model;
  std::optional<int64_t> spawned_ms;
};

/// The signals, which are dated `signals_ms`, the prompt context, and the compaction checkpoints by name.
Result<std::vector<SidecarMarker>> read_sidecar_markers(const SessionDirectory& session, int64_t signals_ms);

/// In the order of their names.
Result<std::vector<SubagentFile>> read_subagent_files(const SessionDirectory& session);

}  // namespace zarvick::grok
