#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/descriptor.h"

// Sessions that live only on a hosted service need connectors that this library does not have. It knows their names,
// so that it can check a selection and say what it left out.

namespace zarvick {

struct RemoteConnector {
  std::string_view name;
  /// The source that it covers; "*" for all.
  std::string_view source;
};

inline constexpr RemoteConnector REMOTE_CONNECTORS[] = {
    {"claude-web", "claude"},   {"codex-cloud", "codex"}, {"devin-cloud", "devin"},
    {"cursor-cloud", "cursor"}, {"cloud", "*"},
};

/// Checks that a selection names remote connectors, each once.
Result<void> parse_source_connectors(std::span<const std::string> selection);

/// The error for a request with the remote scope; `operation` is "discovery", "sync" or "hydration".
Error refuse_remote_session(SourceTable sources, std::string_view operation, std::span<const std::string> requested);

}  // namespace zarvick
