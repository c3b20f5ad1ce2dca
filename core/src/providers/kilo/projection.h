#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/kilo/format.h"

// Kilo keeps whole documents in its parts. One that is too large is stored as its beginning and a JSON descriptor of
// the whole; any other as it is.
namespace zarvick::kilo {

std::string part_text_projection(std::string_view text);

/// For the projected texts of a message's parts, joined by line feeds.
std::string joined_text_projection(std::string joined);

/// The message's text as its prompt is stored; absent when no part has any.
std::optional<std::string> normalized_message_text(std::span<const Part> parts);

/// Always JSON: the input's own, or a descriptor with a preview.
std::string tool_arguments_projection(const json::Value& input);

/// A string as it is and any other value as JSON.
std::string tool_result_projection(const json::Value& result);

}  // namespace zarvick::kilo
