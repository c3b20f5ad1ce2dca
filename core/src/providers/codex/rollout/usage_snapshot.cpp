#include "providers/codex/rollout/usage_snapshot.h"

#include "ingest/payload_json.h"
#include "providers/codex/rollout/token_totals.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view USAGE_KEYS[] = {"total_token_usage", "last_token_usage"};
constexpr std::string_view WINDOW_KEY = "model_context_window";

/// Bounded, but never at the cost of a counter.
json::Value shrink_usage(json::Value usage) {
  if (!usage.is_object()) return bounded_payload(usage);
  json::Object counters;
  for (const auto& [key, field] : TOKEN_COUNTERS) {
    if (usage[key].is_present()) counters.set(key, usage.object()->take(key));
  }
  return truncated_record_payload(std::move(counters), usage);
}

json::Object shrink_token_count_info(const json::Value& info) {
  json::Object kept;
  for (const std::string_view key : USAGE_KEYS) {
    if (info[key].is_present()) kept.set(key, shrink_usage(info[key]));
  }
  if (info[WINDOW_KEY].is_present()) kept.set(WINDOW_KEY, bounded_payload(info[WINDOW_KEY]));
  return truncated_record_payload(std::move(kept), info);
}

/// A member that is null stays among the others, or it could not be told from a missing one.
json::Value take_unless_null(json::Object& object, std::string_view key) {
  return object[key].has_value() ? object.take(key) : json::Value();
}

json::Value pack(json::Array positions, json::Object others) {
  if (!others.empty()) positions.push_back(std::move(others));
  while (!positions.empty() && positions.back().is_null()) positions.pop_back();
  return positions;
}

json::Value encode_usage_counters(json::Object usage) {
  json::Array counters;
  for (const auto& [key, field] : TOKEN_COUNTERS) counters.push_back(take_unless_null(usage, key));
  return pack(std::move(counters), std::move(usage));
}

json::Value encode_info(json::Object info) {
  json::Array parts;
  for (const std::string_view key : USAGE_KEYS) {
    parts.push_back(info[key].is_object() ? encode_usage_counters(std::move(*info.take(key).object())) : json::Value());
  }
  parts.push_back(take_unless_null(info, WINDOW_KEY));
  return pack(std::move(parts), std::move(info));
}

}  // namespace

std::optional<std::string> encode_usage_snapshot(const json::Value& info) {
  if (!info.has_value()) return std::nullopt;
  if (!info.is_object()) return fmt::format("[null,null,null,null,{}]", json::to_text(bounded_payload(info)));
  return json::to_text(encode_info(shrink_token_count_info(info)));
}

}  // namespace zarvick::codex
