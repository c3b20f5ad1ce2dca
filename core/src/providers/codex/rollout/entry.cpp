#include "providers/codex/rollout/entry.h"

#include <algorithm>

#include "base/number.h"
#include "providers/codex/rollout/cursor_state.h"

namespace zarvick::codex {
namespace {

/// The text form that the version before the objects wrote: "STAMP" alone, or "STAMP MARKERS KIND SESSION".
constexpr char SEPARATOR = ' ';
constexpr std::string_view OWN_SESSION = "s";
constexpr std::string_view SUBAGENT = "a";

/// The text before the next separator, which is taken from `rest`.
std::string_view take_field(std::string_view& rest) {
  const size_t end = rest.find(SEPARATOR);
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

json::Value stamp_entry(std::string_view stamp) { return json::Object{{"stamp", stamp}}; }

/// Markers stamped later than this version's stand for a fold that is at least as current.
json::Value thread_entry(std::string_view stamp, std::string_view session, bool subagent, int64_t state_markers) {
  return json::Object{{"stamp", stamp},
                      {"session", session},
                      {"subagent", subagent},
                      {"state_markers", std::min(state_markers, STATE_MARKERS_VERSION)},
                      {"codex_image_capture_v1", true}};
}

json::Value entry_of_text(std::string_view text) {
  std::string_view rest = text;
  const std::string_view stamp = take_field(rest);
  if (stamp.empty()) return json::Value::absent();
  if (rest.empty()) return stamp_entry(stamp);
  const auto markers = parse_integer<int64_t>(take_field(rest));
  const std::string_view kind = take_field(rest);
  if (!markers || (kind != OWN_SESSION && kind != SUBAGENT) || rest.empty()) return json::Value::absent();
  return thread_entry(stamp, rest, kind == SUBAGENT, *markers);
}

}  // namespace

std::optional<RolloutEntry> RolloutEntry::of(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  return RolloutEntry{
      .stamp = value["stamp"].string().value_or(std::string_view()),
      .session = value["session"].string(),
      .subagent = value["subagent"].is_true(),
      .state_markers = value["state_markers"].integer().value_or(0),
      .captures_images = value["codex_image_capture_v1"].is_present(),
  };
}

json::Value rollout_entry(std::string_view stamp, const std::optional<CodexRolloutMeta>& meta) {
  if (!meta) return stamp_entry(stamp);
  return thread_entry(stamp, meta->session_id, meta->names_parent(), STATE_MARKERS_VERSION);
}

json::Value rollout_entry_of_earlier(const json::Value& entry) {
  if (const auto text = entry.string()) return entry_of_text(*text);
  const auto stamp = entry["stamp"].string();
  const auto session = entry["session"].string();
  if (!stamp) return json::Value::absent();
  if (!session) return stamp_entry(*stamp);
  // An entry that no capture of images stamped was read before that capture, and is read again.
  if (session->empty() || entry["codex_image_capture_v1"].is_absent()) return json::Value::absent();
  return thread_entry(*stamp, *session, entry["subagent"].is_true(), entry["state_markers"].integer().value_or(0));
}

}  // namespace zarvick::codex
