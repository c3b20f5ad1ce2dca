/*
 * Turns the `info` of a token report into compact JSON text where the usual members are known by
 * their position. The value is bounded first, with the members that are read by position kept
 * whole. Then those members are taken out of their object, so that whatever remains can follow
 * them as one last object, both for `info` and for each usage in it.
 */
#include "providers/codex/rollout/usage_snapshot.h"

#include "ingest/payload_json.h"
#include "providers/codex/rollout/token_totals.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view USAGE_KEYS[] = {"total_token_usage", "last_token_usage"};
constexpr std::string_view WINDOW_KEY = "model_context_window";

/// The members that the usage is read from stay whole; the rest is bounded.
json::Object shrink_token_count_info(const json::Value& info) {
  json::Object whole;
  for (const std::string_view key : {USAGE_KEYS[0], USAGE_KEYS[1], WINDOW_KEY}) {
    if (info[key].is_present()) whole.set(key, info[key]);
  }
  return truncated_record_payload(std::move(whole), info);
}

/// A member that is null stays among the others, or it could not be told from a missing one.
json::Value take_unless_null(json::Object& object, std::string_view key) {
  return object[key].has_value() ? object.take(key) : json::Value();
}

// The others go in before the nulls are trimmed, so they keep the nulls in front of them and no
// position shifts: [1, null] with others {"x":2} stays [1,null,{"x":2}], and without others
// becomes [1].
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
    // A usage that is not an object leaves null here and is not taken, so its value still shows up
    // among the others.
    parts.push_back(info[key].is_object() ? encode_usage_counters(std::move(*info.take(key).object())) : json::Value());
  }
  parts.push_back(take_unless_null(info, WINDOW_KEY));
  return pack(std::move(parts), std::move(info));
}

}  // namespace

std::optional<std::string> encode_usage_snapshot(const json::Value& info) {
  if (!info.has_value()) return std::nullopt;
  // An object fills four places at most, so a fifth one marks an `info` of another kind.
  if (!info.is_object()) return fmt::format("[null,null,null,null,{}]", json::to_text(bounded_payload(info)));
  return json::to_text(encode_info(shrink_token_count_info(info)));
}

}  // namespace zarvick::codex
