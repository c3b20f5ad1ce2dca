#pragma once

#include <string>

#include "ingest/tool_result_facts.h"
#include "json/value.h"
#include "providers/claude/record_rows.h"

// A tool call is a "tool_use" block of an assistant message, and its outcome a "tool_result" block of a later user
// message. `uid` is that of the block's event.

namespace zarvick::claude {

void add_tool_use(RecordRows& rows, const json::Value& block, std::string uid);

void add_tool_result(RecordRows& rows, const json::Value& record, const json::Value& block, std::string uid,
                     ToolResultIndexer& numbering);

/// A system record that reports on a subagent is a result of the call that started it. Others add nothing.
void add_subagent_notification(RecordRows& rows, const json::Value& record, ToolResultIndexer& numbering);

}  // namespace zarvick::claude
