#pragma once

#include <string>
#include <string_view>

#include "source/roots.h"
#include "transcript/walk.h"

// A session's folder holds its "session.jsonl" and, in "subagent", a folder of the same form for each child.

namespace zarvick::muse {

/// Holds the sessions' folders, at any depth.
std::string sessions_root(const Home& home);

/// The logs of the sessions that are nobody's subagent, sorted.
Result<Paths> collect_muse_session_logs(std::string_view root, const PathFilter& filter);

bool is_subagent_log(std::string_view log);

std::string_view session_folder(std::string_view log);

/// The logs of the session's own children, sorted. A link that leads out of the "subagent" folder is passed over.
Result<Paths> list_muse_subagent_logs(std::string_view log);

/// The log, then those of its subagents, depth first.
Result<Paths> list_muse_session_files(std::string_view log);

/// Changes when any of those files changes, comes or goes.
Result<std::string> muse_session_files_stamp(std::string_view log);

}  // namespace zarvick::muse
