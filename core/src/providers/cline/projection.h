#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

// Every text that is stored of a Cline session fits 128 KiB when it is written as a JSON string. A longer one gives way
// to a projection: a small JSON object with the size and hash of the original, after the head of it if it is prose.

namespace zarvick::cline {

/// For what a person reads: prompts, answers and thinking.
std::string visible_text(std::string_view text);

/// The arguments of a "tool_use" block, and the whole block, as JSON.
std::string tool_input_json(const json::Value& block);
std::string tool_use_payload(const json::Value& block);

/// The content of a "tool_result" block. Blocks that are not text are named, and the whole content follows as JSON.
std::string tool_result_text(const json::Value& content);

}  // namespace zarvick::cline
