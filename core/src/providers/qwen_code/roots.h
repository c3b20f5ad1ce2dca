#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

namespace zarvick::qwen_code {

/// "projects" in `QWEN_RUNTIME_DIR`, else in `QWEN_HOME`, else in ~/.qwen.
PluginRoots default_roots(const Home& home);

/// The id of the session at {root}/{project}/chats/{native id}.jsonl. Native ids may repeat between projects, so it is
/// "root:{digest of the project's directory}:{native id}".
Result<std::string> session_locator(const ProviderRoots& roots, std::string_view path);

}  // namespace zarvick::qwen_code
