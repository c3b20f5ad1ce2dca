#pragma once

#include <string>

#include "git_sdk/link_options.h"

namespace zarvick {

/// Links the session to the commit at HEAD, in `session_commit_links` and then in a note under refs/notes/zarvick.
/// Answers the commit's hash. Linking again changes nothing.
Result<std::string> link_session_commit(const GitLinkOptions& options);

}  // namespace zarvick
