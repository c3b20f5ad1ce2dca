/*
 * Lays this sync's changes of directory and branch over the two sections that the sync state
 * holds. Look-ups try the changes first and then the state, and storing merges both into a new
 * section. Storing also clears the changes, so later look-ups see them only if they were stored in
 * the state that the places were built on.
 */
#include "providers/codex/session_places.h"

#include <algorithm>

#include "ingest/sync_state.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view CWDS_SECTION = "codex_session_cwds";
constexpr std::string_view BRANCHES_SECTION = "codex_session_branches";

/// Whether the section is an object of texts.
bool holds_only_texts(const json::Value& section) {
  // An empty object passes; a missing section does not, and so gets written at the next store.
  return section.is_object() &&
         std::ranges::all_of(section.members(), [](const json::Member& member) { return member.value.is_string(); });
}

}  // namespace

TextView text_of(const TextsBySession& texts, std::string_view session_id) {
  const auto found = texts.find(session_id);
  return found == texts.end() ? TextView() : found->second;
}

SessionPlaces::SessionPlaces(const SyncState& state)
    : state_(state),
      cwds_{CWDS_SECTION, {}},
      branches_{BRANCHES_SECTION, {}},
      rewrite_(!holds_only_texts(state[CWDS_SECTION]) || !holds_only_texts(state[BRANCHES_SECTION])) {}

TextView SessionPlaces::text_in(const Places& places, std::string_view session_id) const {
  const auto changed = places.changes.find(session_id);
  // A change without a text hides the stored one, so a forgotten session does not reappear from
  // the state.
  if (changed != places.changes.end()) return changed->second ? TextView(*changed->second) : TextView();
  return state_[places.section][session_id].string();
}

void SessionPlaces::set(Places& places, const std::string& session_id, TextView text) {
  // Recording nothing for an equal text keeps the changes empty when a sync brings no news, and
  // `store` then leaves the section alone. Forgetting an unknown session is such a case.
  if (text_in(places, session_id) == text) return;
  places.changes[session_id] = text ? std::optional<std::string>(*text) : std::nullopt;
}

void SessionPlaces::store(SyncState& state, Places& places) const {
  if (places.changes.empty() && !rewrite_) return;
  std::vector<json::Member> texts;
  // Stored {"a":"/x","b":"/y"} with changes that forget b and set c to "/z" becomes
  // {"a":"/x","c":"/z"}. Stored values that are not texts are dropped.
  for (const auto& [session_id, text] : state[places.section].members()) {
    if (text.is_string() && !places.changes.contains(session_id)) texts.push_back({session_id, text});
  }
  for (const auto& [session_id, text] : places.changes) {
    if (text) texts.push_back({session_id, *text});
  }
  places.changes.clear();
  state.set(places.section, json::Object(std::move(texts)));
}

void SessionPlaces::store_in(SyncState& state) {
  store(state, cwds_);
  store(state, branches_);
  // Reset after both sections are stored, since one bad section makes both be written.
  rewrite_ = false;
}

void SessionPlaces::remember(const std::string& session_id, std::string_view cwd, TextView branch) {
  set(cwds_, session_id, cwd);
  // Without a branch, the one remembered earlier stays.
  if (branch) set(branches_, session_id, branch);
}

void SessionPlaces::forget(const std::string& session_id) {
  set(cwds_, session_id, std::nullopt);
  set(branches_, session_id, std::nullopt);
}

// Goes by the directories, so a session with just a branch is not listed.
SessionIds SessionPlaces::sessions() const {
  SessionIds ids;
  for (const auto& [session_id, cwd] : state_[CWDS_SECTION].members()) {
    if (cwd.is_string() && !cwds_.changes.contains(session_id)) ids.insert(session_id);
  }
  for (const auto& [session_id, cwd] : cwds_.changes) {
    if (cwd) ids.insert(session_id);
  }
  return ids;
}

TextView SessionPlaces::cwd(std::string_view session_id) const { return text_in(cwds_, session_id); }

TextView SessionPlaces::branch(std::string_view session_id) const { return text_in(branches_, session_id); }

}  // namespace zarvick::codex
