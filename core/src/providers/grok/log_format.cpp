/*
 * Turns lines of the usage log into model calls, and remembers which model each process last
 * announced. Lines must be parsed in log order, since a call without a model takes the one that an
 * earlier line gave for its pid. That memory can be saved as JSON and restored, so a later pass
 * can start in the middle of the log.
 */
#include "providers/grok/log_format.h"

#include "base/hash.h"
#include "base/number.h"
#include "json/record.h"
#include "providers/grok/fields.h"

namespace zarvick::grok {
namespace {

// Raising this makes is_resumable refuse the states saved so far, so that the log is read from its
// start again.
constexpr int64_t ROW_SHAPE = 2;
constexpr size_t ROW_KEY_DIGITS = 32;

// Copied along with token counts at the top of a line; alone they do not make it a usage line.
constexpr std::string_view USAGE_COMPANIONS[] = {"totalTokens", "total_tokens", "costUsdTicks", "modelUsage"};

constexpr std::pair<std::string_view, std::string_view> CONTEXT_COUNTS[] = {
    {"prompt_tokens", "inputTokens"},
    {"cached_prompt_tokens", "cachedReadTokens"},
    {"completion_tokens", "outputTokens"},
    {"reasoning_tokens", "reasoningTokens"},
};

/// The counts stand in "usage", at the top of the line, or under other names in "ctx". Empty when there are none.
json::Object line_usage(const json::Value& line) {
  if (is_usage_object(line["usage"])) return *line["usage"].object();
  json::Object usage;
  if (is_usage_object(line)) {
    for (const auto& [key, value] : line.members()) {
      if (is_token_key(key) || contains(USAGE_COMPANIONS, key)) usage.set(key, value);
    }
    return usage;
  }
  for (const auto& [from, to] : CONTEXT_COUNTS) {
    if (const json::Value& count = line["ctx"][from]; count.has_value()) usage.set(to, count);
  }
  return usage;
}

TextView line_text(const json::Value& line, Keys keys) {
  return first_present(first_string_field(line, keys), first_string_field(line["ctx"], keys));
}

std::optional<int64_t> line_time(const json::Value& line) {
  const json::Value& context = line["ctx"];
  // The value is chosen before it is read, so a "ts" that cannot be understood gives no time, even
  // with a good "timestamp" beside it.
  return grok_time_sec_or_ms(
      line["ts"].or_else(context["ts"]).or_else(line["timestamp"]).or_else(context["timestamp"]));
}

}  // namespace

std::optional<LoggedCall> LogParser::parse(const json::Value& line) {
  const auto pid = first_present(whole_number(line["pid"]), whole_number(line["ctx"]["pid"]));
  TextView model = line_text(line, {"model_id", "modelId", "model"});
  const json::Value usage = line_usage(line);
  if (usage.members().empty()) {
    // After {"pid": 7, "model": "m"}, a call from pid 7 that names no model gets "m". A later
    // announcement replaces it; a line with usage does not.
    if (pid && model) pid_models_[*pid] = *model;
    return std::nullopt;
  }
  if (!model) model = grok_model_usage_name(usage);
  if (!model && pid && pid_models_.contains(*pid)) model = pid_models_.at(*pid);
  // The model may point into the local usage or the parser's map, neither of which the line keeps
  // alive, so it is copied.
  return LoggedCall{.session_id = line_text(line, {"sid", "session_id", "sessionId"}),
                    .ts_ms = line_time(line),
                    .pid = pid,
                    .model = owned(model),
                    .event_id = line_text(line, {"event_id", "eventId"}),
                    .usage_json = json::to_text(usage)};
}

json::Value LogParser::save() const {
  std::vector<json::Member> models;
  for (const auto& [pid, model] : pid_models_) models.push_back({std::to_string(pid), model});
  return json::Object{{"pid_models", json::Object(std::move(models))}, {"row_shape", ROW_SHAPE}};
}

bool LogParser::is_resumable(const json::Value& saved) { return saved["row_shape"].integer() == ROW_SHAPE; }

LogParser LogParser::restore(const json::Value& saved) {
  LogParser parser;
  for (const auto& [key, model] : saved["pid_models"].members()) {
    const auto pid = parse_integer<int64_t>(key);
    // One bad entry discards them all, rather than restoring half the memory.
    if (!pid || !model.is_string()) return {};
    parser.pid_models_[*pid] = *model.string();
  }
  return parser;
}

std::string grok_usage_row_key(const json::Value& line) {
  // 32 hex digits keep 128 bits of the hash. The text is made from the parsed value, so spacing
  // between tokens does not count.
  return sha256_hex(json::to_text(line)).substr(0, ROW_KEY_DIGITS);
}

}  // namespace zarvick::grok
