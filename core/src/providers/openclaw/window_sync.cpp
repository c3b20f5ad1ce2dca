#include "providers/openclaw/window_sync.h"

#include <algorithm>

#include "base/number.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/descriptor.h"
#include "providers/openclaw/events.h"

namespace zarvick::openclaw {
namespace {

using Mode = WindowReadMode;

constexpr size_t TAIL_EVENTS = 32;

std::string versioned_stamp(const Conversation& conversation) {
  return fmt::format("{}/{}", VERSION_TAG, conversation_stamp(conversation));
}

bool has_lost_a_window(const Conversation& conversation, const json::Value& known) {
  IdSet current;
  for (const auto& window : conversation.windows) current.insert(window.native_id);
  return std::ranges::any_of(known.members(), [&](const json::Member& was) { return !current.contains(was.key); });
}

/// Whether the window has gained exactly as many events as sequence numbers, and has not been rewritten or archived.
bool counts_like_an_append(const Session& window, const json::Value& known) {
  const auto count = known["count"].integer();
  const auto last_seq = known["last_seq"].integer();
  if (!count || !last_seq || !window.event_count || !window.last_seq) return false;
  const auto gained = checked_sub(*window.last_seq, *last_seq);
  return gained >= 0 && gained == checked_sub(*window.event_count, *count) && !window.cold &&
         known["rewrite"].string() == window.rewrite;
}

/// Absent when the window has changed otherwise than at its end.
Result<std::optional<WindowRead>> plan_read(AgentDatabase& database, const Session& window, const json::Value& known) {
  if (known.is_absent()) return WindowRead{Mode::Whole};
  if (known["stamp"].string() == window.stamp) return WindowRead{Mode::Nothing};

  const auto first_seq = known["tail"].at(0).at(0).integer();
  if (!first_seq || !counts_like_an_append(window, known)) return std::nullopt;
  auto tail = TRY(event_identities_between(database, window.native_id, *first_seq, *known["last_seq"].integer()));
  if (known["tail"] != json::Value(std::move(tail))) return std::nullopt;
  return WindowRead{Mode::Append, *first_seq};
}

Result<void> read_window(AgentDatabase& database, Session& window, WindowRead read) {
  if (read.mode == Mode::Whole) window.events = TRY(read_all_events(database, window));
  if (read.mode != Mode::Append) return {};
  window.prior_user_prompt = TRY(scan_prior_user_prompt(database, window.native_id, read.first_seq));
  window.events = TRY(read_event_window(database, window.native_id, read.first_seq));
  return {};
}

Result<json::Object> window_entry(AgentDatabase& database, const Session& window) {
  json::Array tail;
  if (!window.cold) tail = TRY(latest_event_identities(database, window.native_id, TAIL_EVENTS));
  return json::Object{{"stamp", window.stamp},
                      {"count", window.event_count},
                      {"last_seq", window.last_seq},
                      {"rewrite", window.rewrite},
                      {"tail", std::move(tail)}};
}

}  // namespace

bool is_current_entry(const json::Value& entry, const Conversation& conversation) {
  return entry["stamp"].string() == versioned_stamp(conversation);
}

Result<WindowSummary> window_summary(AgentDatabase& database, const Conversation& conversation,
                                     const json::Value& entry) {
  const auto& known = entry["windows"];
  const bool is_of_this_version = entry["stamp"].string().value_or("").starts_with(VERSION_TAG);
  if (!known.is_object() || !is_of_this_version || has_lost_a_window(conversation, known)) return std::nullopt;
  std::vector<WindowRead> reads;
  for (const auto& window : conversation.windows) {
    const auto read = TRY(plan_read(database, window, known[window.native_id]));
    if (!read) return std::nullopt;
    reads.push_back(*read);
  }
  return reads;
}

Result<Conversation> read_windows(AgentDatabase& database, Conversation conversation, const WindowSummary& summary) {
  for (size_t index = 0; index < conversation.windows.size(); ++index) {
    TRY(read_window(database, conversation.windows[index], summary ? (*summary)[index] : WindowRead{Mode::Whole}));
  }
  return conversation;
}

Result<json::Value> stamp_entry(AgentDatabase& database, const Conversation& conversation) {
  std::vector<json::Member> windows;
  for (const auto& window : conversation.windows) {
    auto known = TRY(window_entry(database, window));
    windows.push_back({window.native_id, std::move(known)});
  }
  json::Object entry{{"stamp", versioned_stamp(conversation)}};
  entry.set("windows", json::Object(std::move(windows)));
  return entry;
}

}  // namespace zarvick::openclaw
