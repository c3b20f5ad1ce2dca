/*
 * Required strings and times are taken out of JSON records here, and a member that is not a string
 * or breaks `rule` becomes an error in the format's own words. Times pass the same text check
 * before they are parsed.
 */
#include "providers/kit/fields.h"

#include "base/number.h"
#include "base/text.h"
#include "base/time.h"

namespace zarvick::kit {
namespace {

constexpr size_t FIRST_PROMPT_CHARS = 4096;

bool satisfies(std::string_view text, TextRule rule) {
  if (rule == TextRule::Any) return true;
  return !text.empty() && (rule == TextRule::NonEmpty || !has_control(text));
}

}  // namespace

Result<std::string_view> Fields::required_text(const json::Value& record, std::string_view key) const {
  const auto text = record[key].string();
  if (text && satisfies(*text, rule)) return *text;
  return label.invalid_record(replace_all(missing_text, "{}", key));
}

Result<int64_t> Fields::required_time(const json::Value& record, std::string_view key) const {
  return time(TRY(required_text(record, key)));
}

Result<int64_t> Fields::time(std::string_view text) const {
  if (const auto time_ms = parse_rfc3339_ms(text)) return *time_ms;
  // The label's error is built only for its message, which then becomes the context of the parse
  // failure.
  return fail(Error("not an RFC 3339 time").context(label.invalid_record(invalid_time).error().message()));
}

const json::Value& last_record_with(Records records, std::string_view key, std::string_view text) {
  // Walking from the back makes the first hit the latest record. The reference returned points
  // into `records`, so it lasts only as long as they do.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if ((*record)[key].string() == text) return *record;
  }
  return json::Value::absent();
}

void TimeSpan::include(std::optional<int64_t> time_ms) {
  first = min_present(first, time_ms);
  last = max_present(last, time_ms);
}

std::string_view clip_first_prompt(std::string_view prompt) { return first_chars(prompt, FIRST_PROMPT_CHARS); }

}  // namespace zarvick::kit
