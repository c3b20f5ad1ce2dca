/*
 * Collects a sweep's changes as entries to set and locators to forget, and leaves the sync state
 * alone until `save` applies both. Lookups read the state itself, so they answer from what was
 * stored before, not from what this sweep has settled.
 */
#include "providers/kit/files/file_stamps.h"

#include <algorithm>

#include "ingest/presence.h"
#include "ingest/sync_state.h"

namespace zarvick::kit {

FileStamps::FileStamps(SweepContext& context, std::string_view source, std::string_view section,
                       std::string_view version_tag)
    : context_(context), source_(source), section_(section), version_tag_(version_tag) {}

void FileStamps::keep_only(const Candidates& candidates, const PathFilter& filter) {
  RowKeys found;
  for (const auto& candidate : candidates) found.insert(candidate.locator);
  const auto& entries = context_.state[section_];
  const auto keep_if_found = [&](const std::string& locator) {
    // Only a locator that has an entry is noted, so a sweep that finds nothing changed leaves
    // `save` nothing to do.
    if (!found.contains(locator) && entries[locator].has_value()) forgotten_.push_back(locator);
  };
  if (filter) {
    std::ranges::for_each(*filter, keep_if_found);
  } else {
    for (const auto& member : entries.members()) keep_if_found(member.key);
  }
}

Result<bool> FileStamps::is_unchanged(std::string_view locator, std::string_view stamp) const {
  const auto& entry = context_.state[section_][locator];
  const auto id = entry["sid"].string();
  // A file without an entry has no "sid" and counts as changed.
  if (!id || entry["stamp"].string() != stamp || entry["generation"].string() != version_tag_) return false;
  if (session_in_sweep_scope(context_.scope, {source_, *id})) return false;
  return context_.store.has_row("SELECT 1 FROM sessions WHERE source = ?1 AND session_id = ?2", source_, *id);
}

void FileStamps::settle(const std::string& locator, std::string_view stamp, std::string_view session_id) {
  settled_.insert_or_assign(locator, json::Object{{"generation", version_tag_}, {"sid", session_id}, {"stamp", stamp}});
}

void FileStamps::unsettle(const std::string& locator) {
  settled_.erase(locator);
  forgotten_.push_back(locator);
}

void FileStamps::save() {
  if (section_.empty() || (settled_.empty() && forgotten_.empty())) return;
  auto& entries = context_.state.entries(section_);
  // Settled entries go in first and forgotten ones come out after. A file that was unsettled and
  // then settled is in both, and so ends without a stamp.
  for (auto& [locator, entry] : settled_) entries.set(locator, std::move(entry));
  context_.state.forget_paths(section_, entries, forgotten_);
}

}  // namespace zarvick::kit
