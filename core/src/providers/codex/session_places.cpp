#include "providers/codex/session_places.h"

#include "ingest/sync_state.h"
#include "json/record.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view CWDS_SECTION = "codex_session_cwds";
constexpr std::string_view BRANCHES_SECTION = "codex_session_branches";

TextsBySession read_texts(const json::Value& section) {
  TextsBySession texts;
  for (const auto& [session_id, text] : section.members()) {
    if (text.is_string()) texts.emplace_hint(texts.end(), session_id, *text.string());
  }
  return texts;
}

/// Whether the section holds these texts and nothing else.
bool holds_exactly(const json::Value& section, const TextsBySession& texts) {
  return section.is_object() && section.members().size() == texts.size();
}

}  // namespace

TextView text_of(const TextsBySession& texts, std::string_view session_id) {
  const auto found = texts.find(session_id);
  return found == texts.end() ? TextView() : found->second;
}

SessionPlaces::SessionPlaces(const SyncState& state)
    : cwds_(read_texts(state[CWDS_SECTION])),
      branches_(read_texts(state[BRANCHES_SECTION])),
      changed_(!holds_exactly(state[CWDS_SECTION], cwds_) || !holds_exactly(state[BRANCHES_SECTION], branches_)) {}

void SessionPlaces::store_in(SyncState& state) const {
  if (!changed_) return;
  state.set(CWDS_SECTION, json::to_value(cwds_));
  state.set(BRANCHES_SECTION, json::to_value(branches_));
}

void SessionPlaces::remember(const std::string& session_id, std::string_view cwd, TextView branch) {
  changed_ |= text_of(cwds_, session_id) != cwd || (branch && text_of(branches_, session_id) != branch);
  cwds_[session_id] = cwd;
  if (branch) branches_[session_id] = *branch;
}

void SessionPlaces::forget(const std::string& session_id) {
  changed_ |= cwds_.erase(session_id) + branches_.erase(session_id) > 0;
}

SessionIds SessionPlaces::sessions() const {
  SessionIds ids;
  for (const auto& [session_id, cwd] : cwds_) ids.insert(ids.end(), session_id);
  return ids;
}

TextView SessionPlaces::cwd(std::string_view session_id) const { return text_of(cwds_, session_id); }

TextView SessionPlaces::branch(std::string_view session_id) const { return text_of(branches_, session_id); }

}  // namespace zarvick::codex
