/*
 * Derives the tool-result columns of an event from a raw payload. Size, truncation and hash come
 * from one shared step over the payload's text, and the function for each kind of record adds the
 * call's id, source and status on top. An exit code can then turn the status to errored. Numbering
 * is separate and depends on call order, since the indexer counts results as they are passed to
 * it.
 */
#include "ingest/tool_result_facts.h"

#include <algorithm>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"

namespace zarvick {
namespace {

constexpr std::string_view TRUNCATED = "truncated";

/// What stands around that word where a tool says that it cut its output.
struct TruncationMarker {
  std::string_view before;
  std::string_view after;
};

// The surrounding text must touch the word: "[truncated]", "output truncated" and "truncated to
// 100" match, while "a truncated cone" does not.
constexpr TruncationMarker TRUNCATION_MARKERS[] = {
    {"<system-", ">"}, {"[", "]"}, {"output ", ""}, {"result ", ""}, {"response ", ""}, {"", " to "},
};

// `substr` shortens at the end of the text, so a marker that would run past it compares unequal.
// The position itself must not lie beyond the end.
bool has_text_at(std::string_view text, size_t position, std::string_view expected) {
  return equals_ignoring_ascii_case(text.substr(position, expected.size()), expected);
}

/// Payloads are most of a transcript's bytes, so this is one pass without a lower-cased copy.
bool says_it_is_truncated(std::string_view text) {
  constexpr char LOWER_CASE_BIT = 0x20;
  // Written as a sum because subtracting from the size would wrap around for a text shorter than
  // the word.
  for (size_t at = 0; at + TRUNCATED.size() <= text.size(); ++at) {
    // Two cheap character tests spare the full comparison at nearly every position. Setting the
    // bit maps "T" to "t" and "U" to "u".
    const bool first_fits = (text[at] | LOWER_CASE_BIT) == 't';
    const bool third_fits = (text[at + 2] | LOWER_CASE_BIT) == 'u';
    if (!(first_fits && third_fits) || !has_text_at(text, at, TRUNCATED)) continue;
    const auto surrounds = [&](const TruncationMarker& marker) {
      // The size check comes first, since a word at position 3 has no room for the 7 characters of
      // "output " and the subtraction would wrap.
      return at >= marker.before.size() && has_text_at(text, at - marker.before.size(), marker.before) &&
             has_text_at(text, at + TRUNCATED.size(), marker.after);
    };
    if (std::ranges::any_of(TRUNCATION_MARKERS, surrounds)) return true;
  }
  return false;
}

/// The counters come back from a stored cursor, which may hold anything.
int64_t take_next(int64_t& counter) { return std::exchange(counter, saturating_add(counter, 1)); }

}  // namespace

ToolResultFacts tool_output_text_facts(std::string_view text) {
  return {
      .payload_bytes = text.size(), .payload_truncated = says_it_is_truncated(text), .payload_hash = prompt_hash(text)};
}

ToolResultFacts tool_output_truncation_facts(const json::Value& payload) {
  if (!payload.has_value()) return {};
  // A string is measured without its JSON quotes: "ok" has 2 payload bytes, not 4.
  if (const auto text = payload.string()) return tool_output_text_facts(*text);
  return tool_output_text_facts(json::to_text(payload));
}

ToolResultFacts function_call_output_facts(const json::Value& output, std::string_view call_id) {
  ToolResultFacts facts = tool_output_truncation_facts(output);
  facts.tool_use_id = non_empty(call_id);
  facts.event_source = "function_call_output";
  // The output alone does not tell success from failure; `apply_exit_code` can still make it
  // errored.
  facts.result_status = ResultStatus::Unknown;
  return facts;
}

ToolResultFacts tool_result_block_facts(const json::Value& block) {
  ToolResultFacts facts = tool_output_truncation_facts(block["content"]);
  facts.tool_use_id = non_empty(block.first_of({"tool_use_id", "toolUseId"}).string());
  facts.event_source = "tool_result";
  facts.result_status = ResultStatus::Completed;
  // Only a literal true marks an error; a missing flag leaves the result completed.
  if (block["is_error"].is_true()) {
    facts.result_status = ResultStatus::Errored;
    facts.error_signal = "tool_result.is_error";
  }
  return facts;
}

bool exit_code_failed(const json::Value& exit_code) { return exit_code.integer().value_or(0) != 0; }

bool apply_exit_code(ToolResultFacts& facts, const json::Value& exit_code) {
  // A zero, missing or non-integer code changes nothing, so an errored status set earlier stays.
  if (!exit_code_failed(exit_code)) return false;
  facts.result_status = ResultStatus::Errored;
  facts.error_signal = "exit_code";
  return true;
}

void ToolResultIndexer::number(ToolResultFacts& facts, std::string_view call_id) {
  // Each result advances the event index, with or without an id. Results for "a", no id and "a"
  // get event indexes 0, 1, 2 and call indexes 0, none, 1.
  facts.event_index = take_next(next_event_index);
  facts.call_index = call_id.empty() ? std::nullopt : std::optional(take_next(calls[std::string(call_id)]));
}

void ToolResultIndexer::number(ToolResultFacts& facts) { number(facts, TextView(facts.tool_use_id).value_or("")); }

}  // namespace zarvick
