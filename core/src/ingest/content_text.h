#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "json/value.h"

// From a message's content, a JSON string or an array of typed blocks, to the texts that rows store.
// A text block is an object whose "type" is "text" and whose "text" is a string. Views point into the argument.

namespace zarvick {

inline constexpr size_t NORMALIZED_TEXT_CHARS = 4096;

/// Trimmed, then cut to its first 4,096 characters.
std::string_view normalized_text(std::string_view text);
/// A copy of the normalised text, unless nothing is left of it.
std::optional<std::string> non_empty_owned_text(TextView text);

/// A string as it is and any other value as compact JSON; nothing for null, the absent value and a blank string.
std::optional<std::string> json_scalar_text(const json::Value& value);
/// A string trimmed, or an array's trimmed, non-empty text blocks, one a line; empty for any other value.
std::string json_string_text(const json::Value& content);

/// The untrimmed texts of an array's text blocks; none for any other value.
std::vector<std::string_view> collect_text_blocks(const json::Value& content);

/// The first of these members that is a non-empty string.
TextView first_string_of_keys(const json::Value& object, std::initializer_list<std::string_view> keys);

/// The member under one spelling of its key or else the other, trimmed: the first that is a string and not blank.
TextView either_spelling(const json::Value& object, std::string_view key, std::string_view other_key);

/// Whether `value` is a non-empty string under a name that says "encrypted" or "redacted".
bool is_redacted_content(std::string_view content_kind, const json::Value& value);

/// A Markdown image for a Base64 data URI that holds a PNG, GIF, JPEG or WebP image of at most 1 MiB.
std::optional<std::string> attached_image_marker(std::string_view data_uri);

}  // namespace zarvick
