#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"
#include "providers/junie/descriptor.h"
#include "providers/kit/jsonl.h"
#include "providers/kit/label.h"
#include "providers/kit/write/session_rows.h"

// A journal has a line for each prompt and for each state of each block that the agent shows while it works.

namespace zarvick::junie {

inline constexpr kit::Label LABEL{SOURCE, "Junie", "JUNIE"};

inline constexpr std::string_view PROMPT_EVENT = "UserPromptEvent";
inline constexpr std::string_view TOOL_BLOCK = "ToolBlockUpdatedEvent";

/// The checked records of the complete lines. There is one at least, unless the first is still being written.
Result<kit::Jsonl> parse_journal(std::string_view bytes);

// The rest takes records that `parse_journal` has answered.

int64_t record_time(const json::Value& record);

/// The prompt, when the record is one that was sent from the command line.
TextView delivered_prompt(const json::Value& record);

/// Whether the record comes from the agent, with its news in `agent_event`.
bool is_agent_record(const json::Value& record);
const json::Value& agent_event(const json::Value& record);

/// The text that a result, Markdown or tool block shows; absent for any other record.
TextView block_text(const json::Value& record);

/// All but the last answer, from the records and the session's entry in the index, whose times hold over theirs.
kit::SessionSummary summarize(std::span<const json::Value> records, const json::Value& index_entry);

}  // namespace zarvick::junie
