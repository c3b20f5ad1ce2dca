#pragma once

// What a conversation is as a whole. Whatever is taken from events is taken from those that have been read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

/// Groups the windows by their id. The conversations come newest first.
std::vector<Conversation> collect_conversation_windows(std::vector<Session> windows);

/// Changes with every window's stamp.
std::string conversation_stamp(const Conversation& conversation);
/// For each window in order, the id that a legacy transcript of the same session has in the store.
std::vector<std::string> window_session_ids(const Conversation& conversation);

/// The earliest start and the latest activity of the windows; 0 without any.
int64_t conversation_start(const Conversation& conversation);
int64_t conversation_latest(const Conversation& conversation);

/// The working directory in a header, unless it is blank.
std::optional<std::string> header_cwd(const json::Value& header);
/// These two are those of the last window that has one.
std::optional<std::string> conversation_cwd(const Conversation& conversation);
std::optional<std::string> conversation_title(const Conversation& conversation);
/// Of the windows and of the replies in them: sorted, each once.
std::vector<std::string> conversation_models(const Conversation& conversation);
std::optional<std::string> first_prompt(const Conversation& conversation);

}  // namespace zarvick::openclaw
