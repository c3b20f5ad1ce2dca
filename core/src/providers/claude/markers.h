#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "providers/claude/record_rows.h"

// The markers that stand for a whole record, one at most, in place of conversation.

namespace zarvick::claude {

std::string record_marker_uid(std::string_view key);

/// The marker of a summary, a system record or a record of a type that is not known; absent for a message.
/// `cached_tokens` is the size of the session's context, as its latest request read it from the cache.
std::optional<Marker> claude_marker_spec(const json::Value& record, std::string_view key,
                                         std::optional<int64_t> cached_tokens);

/// For a message of the "<synthetic>" model.
Marker local_notice_marker(const json::Value& record, std::string_view key);

/// For a record that yields nothing else.
Marker unknown_record_marker(std::string_view key, TextView type);

}  // namespace zarvick::claude
