#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"

// Grok spells one fact under several keys, and gives times in several units. These readers serve all its files.

namespace zarvick::grok {

using Keys = std::initializer_list<std::string_view>;

/// The first of these members that is a string decides: its trimmed text, or nothing when it is blank.
TextView first_string_field(const json::Value& record, Keys keys);

/// A number of any class, truncated and saturated.
std::optional<int64_t> whole_number(const json::Value& value);

/// An RFC 3339 text, or a positive number of milliseconds.
std::optional<int64_t> grok_time_ms(const json::Value& value);
/// The same, but a number below 10^12 counts seconds.
std::optional<int64_t> grok_time_sec_or_ms(const json::Value& value);

using NumberRule = std::optional<int64_t> (*)(const json::Value& value);
/// The first of these members that `rule`, one of the three above, can read.
std::optional<int64_t> first_number(const json::Value& record, Keys keys, NumberRule rule);

/// Whether a member of this name is one of the token counts.
bool is_token_key(std::string_view key);
/// Whether the value is an object with a token count that is not null.
bool is_usage_object(const json::Value& value);
/// The model of a usage whose "modelUsage" names exactly one.
TextView grok_model_usage_name(const json::Value& usage);

/// Visits the record of each line that is not blank. A line that is no JSON fails, unless it is still being written.
Result<void> for_each_record(std::string_view text, std::string_view path,
                             const std::function<void(const json::Value& record)>& visit);

}  // namespace zarvick::grok
