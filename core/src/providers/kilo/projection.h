#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/kilo/format.h"

// Kilo keeps whole documents in its parts. One that is too large is stored as its beginning and a JSON descriptor of
// the whole; any other as it is.
namespace zarvick::kilo {

std::string project_part_text(std::string_view text);

/// For the projected texts of a message's parts, joined by line feeds.
std::string project_joined_texts(std::string joined);

/// The message's text as its prompt is stored; absent when no part has any.
std::optional<std::string> message_text(std::span<const Part> parts);

/// Always JSON: the input's own, or a descriptor with a preview.
std::string project_tool_arguments(const json::Value& input);

/// A string as it is and any other value as JSON.
std::string project_tool_result(const json::Value& result);

}  // namespace zarvick::kilo
