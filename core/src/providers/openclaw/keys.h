#pragma once

// A session key, such as "agent:main:telegram:direct:42", names a conversation for as long as it lasts, while each
// reset starts a new window with a session id of its own. The store keeps a conversation as "{root label}:{token}".

#include <optional>
#include <string>
#include <string_view>

namespace zarvick::openclaw {

/// The key itself, except that the runs of a cron job, "agent:{id}:cron:{job}:run:{run}", are one conversation.
std::string_view conversation_key(std::string_view session_key);

/// Stands for the key within one agent: what follows "agent:{id}:", else "key=" and all of it, or, when that would make
/// a poor id, "sha=" and its digest.
std::string conversation_token(std::string_view key, std::string_view agent_id);
/// The key that a token stands for; absent for a digest.
std::optional<std::string> key_of_token(std::string_view token, std::string_view agent_id);

/// The channel in "agent:{id}:{channel}…", in lower case.
std::optional<std::string> key_channel(std::string_view session_key);

}  // namespace zarvick::openclaw
