#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "source/roots.h"

namespace zarvick::qwen_code {

/// "projects" in `QWEN_RUNTIME_DIR`, else in `QWEN_HOME`, else in ~/.qwen.
PluginRoots default_roots(const Home& home);

/// The id of the session at {root}/{project}/chats/{native id}.jsonl, or of a subagent's at
/// {root}/{project}/subagents/{parent's native id}/{native id}.jsonl. Native ids may repeat between projects, so it is
/// "root:{digest of the project's directory}:{native id}".
Result<std::string> session_locator(const ProviderRoots& roots, std::string_view path);

/// The native id of the session that delegated to the subagent whose transcript this is; none for a conversation's.
TextView delegating_session(std::string_view path);

/// The native id that the transcript's records name: that of its own conversation, or of the one that delegated to it.
TextView conversation_of(std::string_view path);

}  // namespace zarvick::qwen_code
