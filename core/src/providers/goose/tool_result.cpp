/*
 * Turns a Goose tool response block into the text, error flag and facts of a tool result. The
 * status picks the source of the text: the error string, or the joined text parts of the content.
 * If some part is not text, the block's JSON is added, or a smaller projection of it when the
 * whole is too long.
 */
#include "providers/goose/tool_result.h"

#include <algorithm>

#include "base/text.h"
#include "json/write.h"
#include "providers/kit/bounded_text.h"

namespace zarvick::goose {
namespace {

constexpr size_t MAX_TEXT_BYTES = 524'288;
constexpr size_t PREFIX_CHARS = 32'768;
constexpr size_t DESCRIBED_PARTS = 32;
constexpr std::string_view PROJECTION_HEADER = "\n\n[Native Goose result projection]\n";

// Metadata that is missing or no string gives a default value instead of failing the result.
json::Value cut(const json::Value& text, size_t chars) {
  return text.is_string() ? json::Value(first_chars(*text.string(), chars)) : json::Value();
}

/// What the first parts are, without their data.
json::Array content_part_descriptors(std::span<const json::Value> parts) {
  json::Array described;
  // first() must not be asked for more than the span holds: 3 parts give 3 descriptors, 50 give
  // 32.
  for (const auto& part : parts.first(std::min(parts.size(), DESCRIBED_PARTS))) {
    described.emplace_back(json::Object{
        {"mime_type", cut(part["mimeType"], 128)}, {"type", cut(part["type"], 128)}, {"uri", cut(part["uri"], 256)}});
  }
  return described;
}

/// The fullest of three forms that fits.
std::string mixed_result_text(std::string_view output, const json::Value& block, const json::Value& content,
                              const ToolResultFacts& facts) {
  auto text = fmt::format("{}\n\n[Native Goose result JSON]\n{}", output, json::to_text(block));
  // The limit applies to the text as a JSON string, since escaping the many quotes of the block's
  // JSON makes it longer than its raw size.
  if (kit::fits_as_json_string(text, MAX_TEXT_BYTES)) return text;

  const json::Object least{{"native_payload_bytes", facts.payload_bytes},
                           {"native_payload_hash", facts.payload_hash},
                           {"projection", "goose-mixed-result-v1"},
                           {"truncated", true}};
  // The prefix is used twice, before the header and inside the JSON. At 4 bytes a character, two
  // copies of 32,768 characters take 262,144 bytes, but escaping can still push the text over the
  // limit, hence the second check.
  const auto prefix = first_chars(output, PREFIX_CHARS);
  auto projection = least;
  projection.set("content", content_part_descriptors(content.items()));
  projection.set("visible_text_prefix", prefix);
  text = fmt::format("{}{}{}", prefix, PROJECTION_HEADER, json::to_text(projection));
  if (kit::fits_as_json_string(text, MAX_TEXT_BYTES)) return text;
  // Carries no part of the output or content, so it does not grow with them and goes unchecked.
  return fmt::format("{}{}", PROJECTION_HEADER, json::to_text(least));
}

Result<std::string> error_output(const json::Value& outcome) {
  if (const auto error = outcome["error"].string()) return std::string(*error);
  return fail("Goose tool error missing error");
}

Result<std::string> content_output(const json::Value& content) {
  if (!content.is_array()) return fail("Goose tool result missing content");
  std::vector<std::string_view> texts;
  for (const auto& part : content.items()) {
    if (const auto text = part["text"].string()) texts.push_back(*text);
  }
  auto output = join(texts, "\n");
  // Content without any text is shown as its JSON, so an empty array gives "[]" and not a blank
  // result.
  return output.empty() ? json::to_text(content) : std::move(output);
}

}  // namespace

Result<bool> has_succeeded(const json::Value& outcome, std::string_view noun) {
  const auto status = outcome["status"].string();
  if (!status) return fail("Goose tool {} missing status", noun);
  // An unknown status is an error of the read, not a failed tool, so it is not filed under either
  // outcome.
  if (!is_one_of(status, {"success", "error"})) return fail("unsupported Goose tool {} status {}", noun, *status);
  return status == "success";
}

Result<ToolResult> read_tool_result(const json::Value& block) {
  const auto& outcome = block["toolResult"];
  const auto& content = outcome["value"]["content"];
  const bool succeeded = TRY(has_succeeded(outcome, "result"));
  // A tool can report its own failure through isError although the status is "success". Either
  // marks the result as an error, but the status alone decides which text is read.
  ToolResult result{.text = TRY(succeeded ? content_output(content) : error_output(outcome)),
                    .is_error = !succeeded || outcome["value"]["isError"].is_true()};

  const bool is_mixed = std::ranges::any_of(content.items(), [](const auto& part) { return part["type"] != "text"; });
  result.facts = is_mixed ? tool_output_truncation_facts(content) : tool_output_text_facts(result.text);
  result.facts.event_source = "tool_result";
  result.facts.result_status = result.is_error ? ResultStatus::Errored : ResultStatus::Completed;
  if (result.is_error) result.facts.error_signal = "tool_status";
  // Must come after the facts: the projection quotes their payload size and hash.
  if (is_mixed) result.text = mixed_result_text(result.text, block, content, result.facts);
  return result;
}

}  // namespace zarvick::goose
