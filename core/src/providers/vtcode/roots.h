#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

// VT Code keeps its sessions in each workspace, at {workspace}/.vtcode/sessions/{native id}/events.jsonl, and keeps no
// list of its workspaces: the user has to declare them.

namespace zarvick::vtcode {

inline constexpr std::string_view JOURNAL_NAME = "events.jsonl";

/// One for each workspace in `TOVANIHISTORY_VTCODE_WORKSPACES`; where the environment does not count, the home's.
PluginRoots default_roots(const Home& home);

struct SessionLocator {
  /// "root:{digest of the root}:{native id}".
  std::string session_id;
  std::string native_id;
};

Result<SessionLocator> session_locator(const ProviderRoots& roots, std::string_view journal);

std::optional<std::string> workspace_of(std::string_view journal);

}  // namespace zarvick::vtcode
