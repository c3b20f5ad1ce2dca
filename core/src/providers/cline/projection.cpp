/*
 * Bounds the texts stored for a Cline session. Each function first builds the full text and
 * returns it if it fits as a JSON string; otherwise it describes the original by size and hash.
 * Prose and results keep a head before that description, while tool inputs and tool uses are
 * replaced by it whole, because a head of JSON would no longer parse.
 */
#include "providers/cline/projection.h"

#include <fmt/core.h>

#include <vector>

#include "base/text.h"
#include "ingest/tool_result_facts.h"
#include "json/write.h"
#include "providers/kit/bounded_text.h"

namespace zarvick::cline {
namespace {

constexpr size_t EXPORT_BOUND_BYTES = 131'072;
constexpr size_t HEAD_CHARS = 32'768;
constexpr size_t QUOTES = 2;

constexpr std::string_view TEXT_HEADING = "\n\n[Native Cline text projection]\n";
constexpr std::string_view RESULT_HEADING = "\n\n[Native Cline result projection]\n";
constexpr std::string_view RESULT_PROJECTION = "cline-tool-result-v1";

bool is_within_bound(std::string_view text) { return kit::fits_as_json_string(text, EXPORT_BOUND_BYTES); }

/// `members`, and what stands for the `subject` ("text", "input" or "payload") that was too long.
std::string projection_json(std::string_view label, std::string_view subject, const ToolResultFacts& original,
                            json::Object members = {}) {
  members.set(fmt::format("native_{}_bytes", subject), original.payload_bytes);
  members.set(fmt::format("native_{}_hash", subject), original.payload_hash);
  members.set("projection", label);
  members.set("truncated", true);
  return json::to_text(json::Value(std::move(members)));
}

/// The longest head of the text that leaves room for the heading and the projection, and then those.
std::string fit_projection(std::string_view text, std::string_view heading, std::string_view projection) {
  const auto suffix = fmt::format("{}{}", heading, projection);
  std::string fitted;
  // The suffix is counted first, quotes included, so the head can only use what it leaves.
  size_t size = kit::json_string_size(suffix);
  for (auto rest = first_chars(text, HEAD_CHARS); !rest.empty();) {
    const auto character = first_chars(rest, 1);
    // The size of a lone character includes quotes of its own, which are taken off: a newline
    // counts 4 - 2 = 2 bytes, for its escape.
    size += kit::json_string_size(character) - QUOTES;
    if (size > EXPORT_BOUND_BYTES) break;
    fitted += character;
    // Moves on by whole characters, so the cut cannot split a UTF-8 sequence.
    rest.remove_prefix(character.size());
  }
  return fitted + suffix;
}

std::string whole_result_text(const json::Value& content) {
  if (!content.is_array()) return std::string(content.string().value_or("[non-text result content]"));
  std::vector<std::string> pieces;
  bool is_all_text = true;
  for (const auto& block : content.items()) {
    if (block["type"] == "text") {
      pieces.emplace_back(block["text"].string().value_or(""));
    } else {
      pieces.push_back(fmt::format("[non-text result content: {}]", block["type"].string().value_or("unknown")));
      is_all_text = false;
    }
  }
  auto text = join(pieces, "\n");
  if (is_all_text) return text;
  // The placeholders lose the content of non-text blocks, so the original is appended, marked as
  // not truncated.
  const json::Value whole = json::Object{{"content", content}, {"projection", RESULT_PROJECTION}, {"truncated", false}};
  return fmt::format("{}{}{}", text, RESULT_HEADING, json::to_text(whole));
}

}  // namespace

std::string visible_text(std::string_view text) {
  if (is_within_bound(text)) return std::string(text);
  return fit_projection(text, TEXT_HEADING,
                        projection_json("cline-visible-text-v1", "text", tool_output_text_facts(text)));
}

std::string tool_input_json(const json::Value& block) {
  auto text = json::to_text(block["input"]);
  if (is_within_bound(text)) return text;
  return projection_json("cline-tool-input-v1", "input", tool_output_truncation_facts(block["input"]));
}

std::string tool_use_payload(const json::Value& block) {
  auto text = json::to_text(block);
  if (is_within_bound(text)) return text;
  // ID and name are kept so that the projection can still be matched to its call. The parser caps
  // them at 1024 and 256 bytes, which keeps the result small.
  return projection_json("cline-tool-use-v1", "input", tool_output_truncation_facts(block["input"]),
                         {{"id", block["id"]}, {"name", block["name"]}});
}

std::string tool_result_text(const json::Value& content) {
  auto text = whole_result_text(content);
  if (is_within_bound(text)) return text;
  // Size and hash are taken from the content itself, not from the text made of it, which may hold
  // placeholders.
  return fit_projection(text, RESULT_HEADING,
                        projection_json(RESULT_PROJECTION, "payload", tool_output_truncation_facts(content)));
}

}  // namespace zarvick::cline
