/*
 * Copies one named section of the sync state into an ordered map, serves lookups and prefix scans
 * from that copy, and writes it back on a save. Erased keys are also listed apart, so that a
 * merging save can pass them to the state.
 */
#include "providers/kit/state_section.h"

#include "json/record.h"

namespace zarvick::kit {

StateSection::StateSection(SyncState& state, std::string_view name) : state_(state), name_(name) {
  for (const auto& [key, entry] : state[name].members()) entries_.emplace_hint(entries_.end(), key, entry);
}

const json::Value& StateSection::operator[](std::string_view key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? json::Value::absent() : found->second;
}

std::vector<std::string> StateSection::keys(std::string_view prefix) const {
  std::vector<std::string> keys;
  for (auto at = entries_.lower_bound(prefix); at != entries_.end() && at->first.starts_with(prefix); ++at) {
    keys.push_back(at->first);
  }
  return keys;
}

void StateSection::forget(const std::string& key) {
  entries_.erase(key);
  forgotten_.push_back(key);
}

void StateSection::forget_unseen(std::string_view prefix, const RowKeys& seen) {
  // `keys` answers copies, so `forget` may erase from the map during this loop.
  for (const auto& key : keys(prefix)) {
    if (!seen.contains(key)) forget(key);
  }
}

void StateSection::save() {
  state_.set(name_, json::to_value(entries_));
  state_.forget_paths(name_, state_.entries(name_), forgotten_);
}

void StateSection::save_exactly() { state_.replace_entries(name_, std::move(*json::to_value(entries_).object())); }

}  // namespace zarvick::kit
