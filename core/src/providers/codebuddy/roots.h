#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

namespace zarvick::codebuddy {

PluginRoots default_roots(const Home& home);

/// The session id of the transcript at {root}/{project}/{name}.jsonl: "project:{digest of root and project}:{name}".
/// Only the path's text is looked at.
Result<std::string> check_path(const ProviderRoots& roots, std::string_view path);

/// The transcript's path with every link resolved, once the locator is known to name a transcript inside the roots.
Result<std::string> resolve_transcript(const ProviderRoots& roots, std::string_view locator);

}  // namespace zarvick::codebuddy
