/*
 * Remembers by locator the stamp at which each file was last read. The constructor loads the
 * section into `entries_`, the other methods work on that copy, and `save` writes it back. `save`
 * comes last, because it moves the entries out.
 */
#include "providers/kit/file_stamps.h"

#include <vector>

#include "ingest/sync_state.h"

namespace zarvick::kit {

FileStamps::FileStamps(SweepContext& context, std::string_view source, std::string_view section,
                       std::string_view version_tag)
    : context_(context), source_(source), section_(section), version_tag_(version_tag) {
  if (section.empty()) return;
  for (const auto& [locator, entry] : context.state[section].members()) entries_.emplace(locator, entry);
}

void FileStamps::keep_only(const Candidates& candidates) {
  decltype(entries_) found;
  // Extracting a locator that has no entry, or that was already taken, gives an empty node, and
  // inserting that does nothing.
  for (const auto& candidate : candidates) found.insert(entries_.extract(candidate.locator));
  entries_ = std::move(found);
}

Result<bool> FileStamps::is_unchanged(std::string_view locator, std::string_view stamp) const {
  const auto found = entries_.find(locator);
  if (found == entries_.end()) return false;
  const auto& entry = found->second;
  const auto id = entry["sid"].string();
  // An entry written under another version tag does not count, so changing the tag makes every
  // file be read again.
  if (!id || entry["stamp"].string() != stamp || entry["generation"].string() != version_tag_) return false;
  if (session_in_sweep_scope(context_.scope, {source_, *id})) return false;
  return context_.store.has_row("SELECT 1 FROM sessions WHERE source = ?1 AND session_id = ?2", source_, *id);
}

void FileStamps::settle(const std::string& locator, std::string_view stamp, std::string_view session_id) {
  entries_[locator] = json::Object{{"generation", version_tag_}, {"sid", session_id}, {"stamp", stamp}};
}

void FileStamps::save() {
  if (section_.empty()) return;
  auto& stored = context_.state.entries(section_);
  // The keys are copied first, so that the walk over `stored` has ended before `forget_paths` is
  // handed it.
  std::vector<std::string> dropped;
  for (const auto& member : stored) {
    if (!entries_.contains(member.key)) dropped.push_back(member.key);
  }
  if (!dropped.empty()) context_.state.forget_paths(section_, stored, dropped);

  json::Object section;
  for (auto& [locator, entry] : entries_) section.set(locator, std::move(entry));
  context_.state.set(section_, std::move(section));
}

}  // namespace zarvick::kit
