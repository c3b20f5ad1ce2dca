#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"
#include "json/record.h"
#include "json/value.h"

namespace zarvick {

enum class ResultStatus { Completed, Errored, Cancelled, Running, Unknown };
ENUM_NAMES(ResultStatus, "completed", "errored", "cancelled", "running", "unknown")

/// The tool-result columns of an event, so that whether and how a call failed reads the same for every source.
struct ToolResultFacts {
  std::optional<std::string> tool_use_id;
  std::optional<uint64_t> payload_bytes;
  /// The payload says of itself that it was cut.
  std::optional<bool> payload_truncated;
  std::optional<std::string> payload_hash;
  /// How many earlier results answered the same call.
  std::optional<int64_t> call_index;
  /// How many results came before this one.
  std::optional<int64_t> event_index;
  std::optional<ResultStatus> result_status;
  /// The kind of record that held the result, such as "function_call_output" or "tool_result".
  std::optional<std::string> event_source;
  /// The field that decided an errored or cancelled status, such as "tool_status" or "exit_code".
  std::optional<std::string> error_signal;
  std::optional<std::string> subagent_session_id;
  std::optional<std::string> agent_id;
};

/// Only the three payload facts of a result's text.
ToolResultFacts tool_output_text_facts(std::string_view text);
/// The same for a string's own text or another value's compact JSON; no facts for null or the absent value.
ToolResultFacts tool_output_truncation_facts(const json::Value& payload);

/// The payload facts with the source "function_call_output", the status unknown and the call's id unless it is empty.
ToolResultFacts function_call_output_facts(const json::Value& output, std::string_view call_id);
/// All but the numbering of a content block of the type "tool_result".
ToolResultFacts tool_result_block_facts(const json::Value& block);

/// Whether a command's exit code says that it failed: a non-zero integer that fits a signed 64-bit value. Clients mark
/// a command that ran as a success whatever its exit code, so the exit code decides.
bool exit_code_failed(const json::Value& exit_code);
/// Makes the result errored, with the signal "exit_code", when `exit_code` says that the command failed. Answers
/// whether it did.
bool apply_exit_code(ToolResultFacts& facts, const json::Value& exit_code);

/// Numbers the tool results of one transcript. Incremental readers keep it in their cursor state.
struct ToolResultIndexer {
  int64_t next_event_index = 0;
  std::map<std::string, int64_t, std::less<>> calls;

  /// Gives the next result its `event_index` and, unless `call_id` is empty, its `call_index`.
  void number(ToolResultFacts& facts, std::string_view call_id);
  /// The same by the result's own `tool_use_id`.
  void number(ToolResultFacts& facts);

  /// Whether nothing has been numbered yet.
  bool empty() const { return next_event_index == 0 && calls.empty(); }

  RECORD_FIELDS(next_event_index, calls)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "*", .omitted = "calls"};
  bool operator==(const ToolResultIndexer&) const = default;
};

}  // namespace zarvick
