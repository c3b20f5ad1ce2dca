/*
 * Groups separately listed windows into conversations and answers questions about a conversation
 * as a whole. collect_conversation_windows puts the windows of each conversation in order of time,
 * and the other functions rely on that order: title and working directory are sought from the last
 * window backwards, the first prompt from the first window onwards, and the stamp hashes the
 * windows as they stand. Those functions change nothing, and work with whatever events the windows
 * carry.
 */
#include "providers/openclaw/conversation.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <set>
#include <tuple>

#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/keys.h"
#include "providers/openclaw/messages.h"

namespace zarvick::openclaw {
namespace {

// The native id settles ties between equal times, so that the order, and with it the stamp, does
// not depend on how the windows came in. The tuple refers into the window and must not outlive it.
auto place_in_conversation(const Session& window) { return std::tie(window.started, window.latest, window.native_id); }

TextView window_title(const Session& window) {
  // The window's own title wins. Otherwise the latest session_info event decides, even if it has
  // no name: an older name is not brought back.
  if (window.title) return window.title;
  for (const auto& event : std::views::reverse(window.events)) {
    if (event.entry["type"] == "session_info") return event.entry["name"].string();
  }
  return std::nullopt;
}

TextView assistant_model(const json::Value& message) {
  return message["role"] == "assistant" && !is_delivery_mirror(message) ? message["model"].string() : std::nullopt;
}

}  // namespace

std::vector<Conversation> collect_conversation_windows(std::vector<Session> windows) {
  std::map<std::string, std::vector<Session>> by_id;
  // The key is looked up before push_back moves the window, so its id is still there to be read.
  for (auto& window : windows) by_id[window.id].push_back(std::move(window));

  // A multimap, since two conversations may have the same latest activity and a map would drop one
  // of them. Equal times stay in the order of their ids.
  std::multimap<int64_t, Conversation, std::greater<>> newest_first;
  for (auto& [id, own] : by_id) {
    // Braced initializers run from left to right, so the key is taken from `own` before `own` is
    // moved away. No group is empty, as each was created by a push_back.
    Conversation conversation{id, std::string(conversation_key(own.front().session_key)), std::move(own)};
    std::ranges::stable_sort(conversation.windows, {}, place_in_conversation);
    newest_first.emplace(conversation_latest(conversation), std::move(conversation));
  }
  std::vector<Conversation> conversations;
  for (auto& [latest, conversation] : newest_first) conversations.push_back(std::move(conversation));
  return conversations;
}

std::string conversation_stamp(const Conversation& conversation) {
  // The zero byte keeps neighbouring fields apart: without it, id "ab" with stamp "c" would hash
  // like id "a" with stamp "bc". The length is given because the literal alone would make an empty
  // view.
  constexpr std::string_view END{"\0", 1};
  Sha256 hash;
  for (const auto& window : conversation.windows) {
    hash.update(window.native_id).update(END).update(window.stamp).update(END);
  }
  return fmt::format("{}/{}", conversation.windows.size(), hash.hex_digest());
}

std::vector<std::string> window_session_ids(const Conversation& conversation) {
  if (conversation.windows.empty()) return {};
  const auto token = conversation_token(conversation.key, conversation.windows.front().agent_id);
  // With the token t, the id "x:t" leaves the label "x", and a window with native id n becomes
  // "x:n". An id that does not end in the token gives no ids at all.
  const auto label = strip_suffix(conversation.id, ':' + token);
  if (!label) return {};
  std::vector<std::string> ids;
  for (const auto& window : conversation.windows) ids.push_back(fmt::format("{}:{}", *label, window.native_id));
  return ids;
}

int64_t conversation_start(const Conversation& conversation) {
  std::optional<int64_t> start;
  for (const auto& window : conversation.windows) start = min_present(start, window.started);
  return start.value_or(0);
}

int64_t conversation_latest(const Conversation& conversation) {
  std::optional<int64_t> latest;
  for (const auto& window : conversation.windows) latest = max_present(latest, window.latest);
  return latest.value_or(0);
}

std::optional<std::string> header_cwd(const json::Value& header) { return owned(non_blank(header["cwd"].string())); }

std::optional<std::string> conversation_cwd(const Conversation& conversation) {
  for (const auto& window : std::views::reverse(conversation.windows)) {
    // The emptiness check must come first, since front() needs an event. A window without a
    // header, or with a blank directory in it, passes the question on to the window before.
    if (window.events.empty() || !is_session_header(window.events.front().entry)) continue;
    if (auto cwd = header_cwd(window.events.front().entry)) return cwd;
  }
  return std::nullopt;
}

std::optional<std::string> conversation_title(const Conversation& conversation) {
  for (const auto& window : std::views::reverse(conversation.windows)) {
    if (const auto title = window_title(window)) return owned(title);
  }
  return std::nullopt;
}

std::vector<std::string> conversation_models(const Conversation& conversation) {
  // The views point into the conversation and are copied into strings on return. The set does both
  // the sorting and the removal of duplicates.
  std::set<std::string_view> models;
  for (const auto& window : conversation.windows) {
    for (const auto& event : window.events) {
      if (const auto model = assistant_model(event.entry["message"])) models.insert(*model);
    }
    if (window.model) models.insert(*window.model);
  }
  return {models.begin(), models.end()};
}

std::optional<std::string> first_prompt(const Conversation& conversation) {
  for (const auto& window : conversation.windows) {
    for (const auto& event : window.events) {
      if (auto prompt = entry_prompt(event.entry)) return prompt;
    }
  }
  return std::nullopt;
}

}  // namespace zarvick::openclaw
