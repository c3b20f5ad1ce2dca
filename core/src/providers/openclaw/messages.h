#pragma once

// Besides what the user typed and the model answered, the gateway writes messages of its own: wake-ups, heartbeat
// prompts, copies of the replies that it has delivered to a channel, and history imported from elsewhere.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace zarvick::openclaw {

/// Whether the entry is a message of the role "user", real or not.
bool is_user_entry(const json::Value& entry);
/// Whether this is a user message with which the gateway, not the user, addresses the model.
bool is_synthetic(const json::Value& message);
/// Whether the message only repeats a reply that was delivered to a channel.
bool is_delivery_mirror(const json::Value& message);
/// Whether the message's usage is that of a request to a model, rather than a copy or a placeholder.
bool usage_counts(const json::Value& message);
/// Whether a reply says no more than that nothing needs attention.
bool is_heartbeat_ack(std::string_view text);

/// As much as the catalog keeps of the entry's prompt, when it is a real one and not empty. The gateway's own messages
/// are none; a parent's task for its subagent, which carries none of their marks, is the subagent's prompt.
std::optional<std::string> entry_prompt(const json::Value& entry);

}  // namespace zarvick::openclaw
