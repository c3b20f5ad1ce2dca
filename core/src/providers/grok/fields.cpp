/*
 * Turns loosely shaped JSON members into trimmed texts, whole numbers and millisecond times, and
 * walks JSON-lines text one record at a time. A value of the wrong kind gives nothing instead of
 * an error, so callers can try one key after another. Only the line walk can fail, on a broken
 * line or a cancelled sweep.
 */
#include "providers/grok/fields.h"

#include <algorithm>
#include <cmath>

#include "base/cancellation.h"
#include "base/number.h"
#include "base/time.h"
#include "ingest/source_files.h"
#include "json/parse.h"

namespace zarvick::grok {
namespace {

constexpr double FIRST_MILLISECONDS = 1e12;

constexpr std::string_view TOKEN_KEYS[] = {
    "inputTokens",
    "input_tokens",
    "promptTokens",
    "outputTokens",
    "output_tokens",
    "completionTokens",
    "cachedReadTokens",
    "cacheReadTokens",
    "cache_read_input_tokens",
    "cachedWriteTokens",
    "cacheWriteTokens",
    "cacheCreationTokens",
    "cache_creation_input_tokens",
    "reasoningTokens",
    "thoughtTokens",
    "thinkingTokens",
};

}  // namespace

TextView first_string_field(const json::Value& record, Keys keys) {
  for (const std::string_view key : keys) {
    // A blank string ends the search: for {"a": " ", "b": "x"} and the keys a, b the answer is
    // nothing, not "x".
    if (const TextView text = record[key].string()) return trimmed_non_empty(text);
  }
  return std::nullopt;
}

std::optional<int64_t> whole_number(const json::Value& value) {
  // Integers are taken directly, because a double cannot hold every integer above 2^53.
  if (const auto exact = value.integer()) return exact;
  return value.number().transform([](double number) { return saturating_cast<int64_t>(number); });
}

std::optional<int64_t> grok_time_ms(const json::Value& value) {
  // An absent number compares as less than 0.0, so texts fall through to the date parser.
  if (const auto number = value.number(); number > 0.0) return saturating_cast<int64_t>(*number);
  return value.string().and_then(parse_rfc3339_ms);
}

std::optional<int64_t> grok_time_sec_or_ms(const json::Value& value) {
  const auto number = value.number();
  // 1700000000.5 becomes 1700000000500, while 1700000000000 is not below the limit and stays as it
  // is.
  return number > 0.0 && number < FIRST_MILLISECONDS ? std::llround(*number * 1000) : grok_time_ms(value);
}

std::optional<int64_t> first_number(const json::Value& record, Keys keys, NumberRule rule) {
  for (const std::string_view key : keys) {
    if (const auto number = rule(record[key])) return number;
  }
  return std::nullopt;
}

bool is_token_key(std::string_view key) { return contains(TOKEN_KEYS, key); }

bool is_usage_object(const json::Value& value) {
  return std::ranges::any_of(TOKEN_KEYS, [&](std::string_view key) { return value[key].has_value(); });
}

TextView grok_model_usage_name(const json::Value& usage) {
  const auto models = usage["modelUsage"].members();
  return models.size() == 1 ? trimmed_non_empty(models.front().key) : std::nullopt;
}

Result<void> for_each_record(std::string_view text, std::string_view path,
                             const std::function<void(const json::Value& record)>& visit) {
  const auto lines = split(text, "\n");
  for (size_t number = 1; const std::string_view line : lines) {
    TRY(check_sweep_cancelled());
    if (const auto record = json::parse(line)) {
      visit(*record);
    } else if (number < lines.size() && !is_blank(line)) {
      return jsonl_line_error<void>(fail("invalid JSON"), utf8_lossy(path), number);
    }
    ++number;
  }
  return {};
}

}  // namespace zarvick::grok
