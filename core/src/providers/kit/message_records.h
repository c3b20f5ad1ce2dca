#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/content_blocks.h"

// For the formats whose turns are records of the shape {"type": "user" | "assistant", "message": {"content"}}.

namespace zarvick::kit {

/// The first thing that the user typed, as the catalog keeps it.
std::optional<std::string> first_prompt_of_messages(Records records);

/// Adds the record's blocks, with `message` giving the columns that they share, and its prompt. An answer that is not
/// blank becomes the summary's last assistant text.
Result<void> add_message_record(SessionRows& rows, const BlockDialect& dialect, const SessionEventRow& message,
                                const json::Value& record);

}  // namespace zarvick::kit
