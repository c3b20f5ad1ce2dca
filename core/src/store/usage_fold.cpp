/*
 * Folds the differing usage records of one Claude request into one and writes it to the request's
 * stored rows. The usages, stored and incoming, are merged one after another: input counts must
 * agree, while output counts may grow and the larger wins. A disagreement makes the whole fold
 * absent, which travels up through the nested merges and leaves the stored rows untouched.
 */
#include "store/usage_fold.h"

#include <algorithm>
#include <vector>

#include "json/parse.h"
#include "json/write.h"

namespace zarvick {
namespace {

// Keys in neither list are merged strictly, like these.
constexpr std::string_view INPUT_SIDE[] = {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens",
                                           "cache_creation"};
constexpr std::string_view OUTPUT_SIDE[] = {"output_tokens", "output_tokens_details", "server_tool_use", "iterations"};

// A NULL `?2` matches rows whose request id is NULL or empty, whereas an empty string would match
// just the empty ones. `STORE_FOLDED_USAGE` has to select the same request.
constexpr std::string_view STORED_USAGES = R"sql(
    SELECT DISTINCT token_json FROM session_events
    WHERE source = 'claude' AND session_id = ?1 AND provider_message_id = ?3
      AND (request_id = ?2 OR (?2 IS NULL AND NULLIF(request_id, '') IS NULL))
      AND role = 'assistant' AND token_json IS NOT NULL)sql";

// The right-hand sides read the old row, so the first fold saves the row's own usage in
// `record_token_json` and later folds keep it. Rows that already hold the folded text are not
// written.
constexpr std::string_view STORE_FOLDED_USAGE = R"sql(
    UPDATE session_events SET token_json = ?4, record_token_json = COALESCE(record_token_json, token_json)
    WHERE source = 'claude' AND session_id = ?1 AND provider_message_id = ?3
      AND (request_id = ?2 OR (?2 IS NULL AND NULLIF(request_id, '') IS NULL))
      AND role = 'assistant' AND token_json IS NOT NULL AND token_json <> ?4)sql";

std::optional<json::Value> merge_arrays(const json::Array& first, const json::Array& second, bool lenient) {
  if (!lenient && first.size() != second.size()) return std::nullopt;
  // Starts from the longer array so that its tail survives: leniently, `[3,5]` and `[4]` give
  // `[4,5]`. Strictly, different lengths are a disagreement.
  json::Array merged = first.size() < second.size() ? second : first;
  for (size_t index = 0; index < std::min(first.size(), second.size()); ++index) {
    auto item = merge_usage_objects(first[index], second[index], lenient);
    if (!item) return std::nullopt;
    merged[index] = std::move(*item);
  }
  return json::Value(std::move(merged));
}

std::optional<json::Value> merge_members(const json::Object& first, const json::Object& second, auto is_lenient) {
  std::vector<json::Member> members(first.begin(), first.end());
  for (const auto& [key, value] : second) {
    auto merged = merge_usage_objects(first[key], value, is_lenient(key));
    if (!merged) return std::nullopt;
    // A key that both objects have is now listed twice, with the merged value last. This relies on
    // `json::Object` letting the later entry win.
    members.push_back({key, std::move(*merged)});
  }
  return json::Value(json::Object(std::move(members)));
}

bool compatible(const json::Value& first, const json::Value& second) {
  // A missing value contradicts nothing. That is why walking the members of `first` is enough:
  // those found in `second` alone would pass anyway.
  if (!first.has_value() || !second.has_value()) return true;
  if (!first.is_object() || !second.is_object()) return first == second;
  return std::ranges::all_of(first.members(),
                             [&](auto& member) { return compatible(member.value, second[member.key]); });
}

// `{"input_tokens":10,"output_tokens":3}` and `{"input_tokens":10,"output_tokens":8}` fold to 10
// and 8. With 12 input tokens in the second, the result is absent.
std::optional<json::Value> fold_pair(const json::Object& first, const json::Object& second) {
  const auto agrees = [&](std::string_view key) { return compatible(first[key], second[key]); };
  if (!std::ranges::all_of(INPUT_SIDE, agrees)) return std::nullopt;
  return merge_members(first, second, [](std::string_view key) { return contains(OUTPUT_SIDE, key); });
}

// Absent when one of the usages is no object, or when they disagree.
std::optional<std::string> fold_usages(const std::vector<std::string>& usages) {
  // Merging into an empty object takes over the first usage as it is, and puts it through the same
  // object check as the rest.
  json::Value folded = json::Object();
  for (const auto& text : usages) {
    const json::Value usage = json::parse_or_absent(text);
    auto next = usage.is_object() ? fold_pair(*folded.object(), *usage.object()) : std::nullopt;
    if (!next) return std::nullopt;
    folded = std::move(*next);
  }
  return json::to_text(folded);
}

}  // namespace

std::optional<json::Value> merge_usage_objects(const json::Value& first, const json::Value& second, bool lenient) {
  if (!first.has_value()) return second;
  if (!second.has_value()) return first;
  const auto first_count = first.unsigned_integer();
  const auto second_count = second.unsigned_integer();
  // Strict counts skip this and must be equal at the end. Leniency covers unsigned integers and
  // array lengths; two different strings still disagree.
  if (lenient && first_count && second_count) return json::Value(std::max(*first_count, *second_count));
  if (first.is_array() && second.is_array()) return merge_arrays(*first.array(), *second.array(), lenient);
  if (first.is_object() && second.is_object()) {
    return merge_members(*first.object(), *second.object(), [lenient](std::string_view) { return lenient; });
  }
  if (first == second) return first;
  return std::nullopt;
}

Result<std::optional<std::string>> fold_claude_usage(sql::Connection& store, std::string_view session_id,
                                                     TextView request_id, std::string_view provider_message_id,
                                                     TextView incoming_usage) {
  auto usages = TRY(store.all<std::string>(STORED_USAGES, session_id, request_id, provider_message_id));
  if (incoming_usage) usages.emplace_back(*incoming_usage);
  // No neighbours differ when there are no usages, one, or several equal ones, and then there is
  // nothing to fold or write.
  const bool all_alike = std::ranges::adjacent_find(usages, std::not_equal_to()) == usages.end();
  auto folded = all_alike ? std::nullopt : fold_usages(usages);
  // Also reached when the usages disagree: the caller gets its own usage back unchanged, or
  // nothing if it passed none.
  if (!folded) return owned(incoming_usage);
  TRY(store.execute(STORE_FOLDED_USAGE, session_id, request_id, provider_message_id, folded));
  return folded;
}

}  // namespace zarvick
