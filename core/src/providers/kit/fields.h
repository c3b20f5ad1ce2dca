#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/label.h"

namespace zarvick::kit {

using Records = std::span<const json::Value>;

/// Which strings count as the text that a format requires.
enum class TextRule {
  Any,
  NonEmpty,
  Printable,  ///< Not empty, and without a control character.
};

/// Reads the members that a format requires, and fails in that format's words with "{code}_INVALID_RECORD: …".
struct Fields {
  Label label;
  TextRule rule = TextRule::Printable;
  /// The member's name replaces the braces.
  std::string_view missing_text = "missing/invalid {}";
  std::string_view invalid_time = "timestamp";

  /// The member's string, as a view into `record`.
  Result<std::string_view> required_text(const json::Value& record, std::string_view key) const;
  /// Required text that is an RFC 3339 time, in milliseconds.
  Result<int64_t> required_time(const json::Value& record, std::string_view key = "timestamp") const;
  /// An RFC 3339 time, in milliseconds.
  Result<int64_t> time(std::string_view text) const;
};

/// The last record whose member `key` is the string `text`; the absent value when there is none.
const json::Value& last_record_with(Records records, std::string_view key, std::string_view text);

/// The earliest and the latest of some times.
struct TimeSpan {
  std::optional<int64_t> first;
  std::optional<int64_t> last;

  void include(std::optional<int64_t> time_ms);
};

/// As much of a prompt as the catalog keeps: its first 4,096 characters.
std::string_view clip_first_prompt(std::string_view prompt);

}  // namespace zarvick::kit
