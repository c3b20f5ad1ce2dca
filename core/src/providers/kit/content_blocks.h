#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ingest/tool_result_facts.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/write/session_rows.h"

// A message's content is a string or an array of typed blocks. Block i of message M is the event or marker "M:i".

namespace zarvick::kit {

/// A string as it is; an array's text blocks, one a line; empty for anything else.
std::string content_text(const json::Value& content);

/// Whether the content is an array with a block of the type "tool_result".
bool content_has_tool_result(const json::Value& content);

/// The payload facts of a result, and its status and signal as far as `is_error` is known.
ToolResultFacts flagged_result_facts(const json::Value& payload, std::string_view tool_use_id,
                                     std::optional<bool> is_error, std::string_view error_signal = "is_error");

/// How a format spells its blocks. "text" and "thinking" blocks are alike in all.
struct BlockDialect {
  Fields fields;
  /// The type of a block that calls a tool, the member with its arguments, and the argument that names its target.
  std::string_view tool_call = "tool_use";
  std::string_view arguments = "input";
  std::string_view target = "file_path";
  /// Null when results are no blocks; otherwise the facts of a "tool_result" block that answers `tool_use_id`.
  ToolResultFacts (*result_facts)(const json::Value& block, std::string_view tool_use_id) = nullptr;
  /// The text of such a block's "content".
  std::string (*result_text)(const json::Value& content) = content_text;
  /// Appended to the id of each call, where the format's own ids repeat within a session.
  std::string_view call_id_suffix = {};
  /// The message's control kind is not given to its thinking and its calls.
  bool control_kind_on_text_only = false;
};

/// Adds the rows of each block, with `message` giving the columns that its events share. A string is one text block,
/// an empty array one event without text, and a block of an unknown type a marker.
Result<void> add_content_blocks(SessionRows& rows, const BlockDialect& dialect, const SessionEventRow& message,
                                const json::Value& content);

/// The marker of the kind "unknown" that stands for block `index` of the message.
void add_unknown_block(SessionRows& rows, const SessionEventRow& message, size_t index, const json::Value& block);

/// "{message id}:{index}".
std::string block_uid(std::string_view message_id, size_t index);

}  // namespace zarvick::kit
