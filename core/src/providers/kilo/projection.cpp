/*
 * Bounds what is stored of texts, tool arguments and tool results. Each is rendered and measured
 * first and returned whole if it fits; otherwise its beginning is kept with a descriptor that
 * gives the size and a hash of the whole.
 */
#include "providers/kilo/projection.h"

#include "base/hash.h"
#include "providers/kit/bounded_text.h"

namespace zarvick::kilo {
namespace {

constexpr size_t MAX_TEXT_BYTES = 262'144;
constexpr size_t MAX_RESULT_BYTES = 524'288;
constexpr size_t PREFIX_CHARS = 32'768;
constexpr size_t PREVIEW_CHARS = 8192;

// The prefix is counted in characters, so it can take more bytes than its number suggests.
std::string with_descriptor(std::string_view text, std::string_view noun, const json::Value& descriptor) {
  return fmt::format("{}\n\n[Native Kilo {} projection]\n{}", first_chars(text, PREFIX_CHARS), noun,
                     json::to_text(descriptor));
}

std::string text_projection(std::string text, std::string_view basis) {
  // Measured as a JSON string, where escapes count: 200,000 line feeds take 400,000 bytes and are
  // cut, though `input_bytes` then says 200000.
  if (kit::fits_as_json_string(text, MAX_TEXT_BYTES)) return text;
  return with_descriptor(text, "text",
                         json::Object{{"input_basis", basis},
                                      {"input_bytes", text.size()},
                                      {"input_sha256", sha256_hex(text)},
                                      {"projection", "kilo-text-v1"},
                                      {"truncated", true}});
}

}  // namespace

std::string part_text_projection(std::string_view text) { return text_projection(std::string(text), "native_part"); }

std::string joined_text_projection(std::string joined) {
  return text_projection(std::move(joined), "normalized_parts");
}

std::optional<std::string> normalized_message_text(std::span<const Part> parts) {
  std::vector<std::string> texts;
  for (const auto& part : parts) {
    if (const auto text = spoken_text(part.data)) texts.push_back(part_text_projection(*text));
  }
  if (texts.empty()) return std::nullopt;
  // Bounded a second time, as parts that fit alone may not fit together: two of 200,000 plain
  // letters join to 400,001 bytes, above 262,144.
  return joined_text_projection(join(texts, "\n"));
}

std::string tool_arguments_projection(const json::Value& input) {
  auto text = json::to_text(input);
  // The text is JSON already, so its plain size counts. A descriptor appended to a cut text would
  // not parse, so here the preview goes inside the object.
  if (text.size() <= MAX_TEXT_BYTES) return text;
  return json::to_text(json::Value(json::Object{{"native_payload_bytes", text.size()},
                                                {"native_payload_hash", sha256_hex(text)},
                                                {"preview", first_chars(text, PREVIEW_CHARS)},
                                                {"projection", "kilo-tool-arguments-v1"},
                                                {"truncated", true}}));
}

// A string is stored without quotes, yet its bound is still checked against its quoted form.
std::string tool_result_projection(const json::Value& result) {
  auto text = result.is_string() ? std::string(*result.string()) : json::to_text(result);
  if (kit::fits_as_json_string(text, MAX_RESULT_BYTES)) return text;
  return with_descriptor(text, "result",
                         json::Object{{"native_payload_bytes", text.size()},
                                      {"native_payload_hash", prompt_hash(text)},
                                      {"projection", "kilo-tool-result-v1"},
                                      {"truncated", true}});
}

}  // namespace zarvick::kilo
