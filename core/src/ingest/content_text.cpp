/*
 * Reduces JSON message content to plain text for storage and lets an image through only after
 * checking its bytes. Most helpers return views and allocate nothing for the text itself, so a
 * caller that outlives the JSON must copy.
 */
#include "ingest/content_text.h"

#include <fmt/core.h>

#include "base/hash.h"
#include "json/write.h"

namespace zarvick {
namespace {

constexpr size_t MAX_IMAGE_BYTES = 1'048'576;
// Base64 of 1,048,576 bytes takes 349,526 groups of four, or 1,398,104 characters, which leaves 64
// for the URI's prefix.
constexpr size_t MAX_IMAGE_URI_BYTES = 1'398'168;

// The declared type must agree with the leading bytes. The prefix is compared exactly, so a URI
// with further parameters is refused. For WebP the size test comes first because `substr(8, 4)`
// throws on fewer than 8 bytes.
bool is_image_of_type(std::string_view bytes, std::string_view uri_prefix) {
  if (uri_prefix == "data:image/png;base64") return bytes.starts_with("\x89PNG\r\n\x1a\n");
  if (uri_prefix == "data:image/gif;base64") return bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  if (uri_prefix == "data:image/jpeg;base64") return bytes.starts_with("\xff\xd8\xff");
  return uri_prefix == "data:image/webp;base64" && bytes.size() >= 12 && bytes.starts_with("RIFF") &&
         bytes.substr(8, 4) == "WEBP";
}

}  // namespace

// Trimming comes first so that leading blanks do not use up the limit.
std::string_view normalized_text(std::string_view text) { return first_chars(trim(text), NORMALIZED_TEXT_CHARS); }

std::optional<std::string> non_empty_owned_text(TextView text) {
  return owned(non_empty(normalized_text(text.value_or(""))));
}

std::optional<std::string> json_scalar_text(const json::Value& value) {
  if (!value.has_value()) return std::nullopt;
  if (value.is_string()) return owned(non_blank(value.string()));
  return json::to_text(value);
}

std::string json_string_text(const json::Value& content) {
  if (const auto text = content.string()) return std::string(trim(*text));
  std::vector<std::string_view> lines;
  for (const auto text : collect_text_blocks(content)) {
    if (const auto line = trimmed_non_empty(text)) lines.push_back(*line);
  }
  return join(lines, "\n");
}

std::vector<std::string_view> collect_text_blocks(const json::Value& content) {
  std::vector<std::string_view> texts;
  for (const auto& block : content.items()) {
    if (const auto text = block["text"].string(); text && block["type"] == "text") texts.push_back(*text);
  }
  return texts;
}

TextView first_string_of_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (const auto text = non_empty(object[key].string())) return text;
  }
  return std::nullopt;
}

TextView either_spelling(const json::Value& object, std::string_view key, std::string_view other_key) {
  return first_present(trimmed_non_empty(object[key].string()), trimmed_non_empty(object[other_key].string()));
}

bool is_redacted_content(std::string_view content_kind, const json::Value& value) {
  const std::string kind = ascii_lower(content_kind);
  return non_empty(value.string()) && (kind.contains("encrypted") || kind.contains("redacted"));
}

std::optional<std::string> attached_image_marker(std::string_view data_uri) {
  // This bounds the decoding work, but the decoded size still needs its own check: after the 22
  // characters of a PNG prefix with its comma, the rest could decode to 1,048,608 bytes, 32 too
  // many.
  if (data_uri.size() > MAX_IMAGE_URI_BYTES) return std::nullopt;
  const auto parts = split_once(data_uri, ",");
  const auto image = parts ? base64_decode(parts->second) : std::nullopt;
  if (!image || image->size() > MAX_IMAGE_BYTES || !is_image_of_type(*image, parts->first)) return std::nullopt;
  // Only canonical Base64 decodes, so encoding the image again would give the same text.
  return fmt::format("![Attached image]({})", data_uri);
}

}  // namespace zarvick
