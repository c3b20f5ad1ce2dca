#include "providers/codex/rollout/entry.h"

#include "base/number.h"
#include "providers/codex/rollout/cursor_state.h"

namespace zarvick::codex {
namespace {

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

std::string entry_text(std::string_view stamp, int64_t state_markers, bool subagent, std::string_view session) {
  std::string text(stamp);
  text += SEPARATOR;
  text += std::to_string(state_markers);
  text += SEPARATOR;
  text += subagent ? SUBAGENT : OWN_SESSION;
  text += SEPARATOR;
  text += session;
  return text;
}

}  // namespace

std::optional<RolloutEntry> RolloutEntry::of(const json::Value& value) {
  const auto text = value.string();
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  RolloutEntry entry{.stamp = take_field(rest)};
  if (rest.empty()) return entry;
  const auto markers = parse_integer<int64_t>(take_field(rest));
  const std::string_view kind = take_field(rest);
  if (!markers || (kind != OWN_SESSION && kind != SUBAGENT) || rest.empty()) return std::nullopt;
  entry.state_markers = *markers;
  entry.subagent = kind == SUBAGENT;
  entry.session = rest;
  return entry;
}

json::Value rollout_entry(std::string_view stamp, const std::optional<CodexRolloutMeta>& meta) {
  if (!meta) return stamp;
  return entry_text(stamp, STATE_MARKERS_VERSION, meta->names_parent(), meta->session_id);
}

json::Value rollout_entry_of_earlier(const json::Value& entry) {
  if (entry.is_string()) return entry;
  const auto stamp = entry["stamp"].string();
  const auto session = entry["session"].string();
  if (!stamp || stamp->find(SEPARATOR) != std::string_view::npos) return json::Value::absent();
  if (!session) return *stamp;
  // An entry that no capture of images stamped was read before that capture, and is read again.
  if (session->empty() || entry["codex_image_capture_v1"].is_absent()) return json::Value::absent();
  return entry_text(*stamp, entry["state_markers"].integer().value_or(0), entry["subagent"].is_true(), *session);
}

}  // namespace zarvick::codex
