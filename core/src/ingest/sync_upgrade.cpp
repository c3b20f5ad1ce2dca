/*
 * Carries sections of the sync state over from the form that another version left them in, once
 * for each upgrade record. Handovers whose record is open are picked first, then all of them are
 * applied, and only then are their records closed.
 */
#include "ingest/sync_upgrade.h"

#include <algorithm>
#include <vector>

namespace zarvick {
namespace {

bool is_open(const SyncState& state, const SectionHandover& handover) {
  return UpgradeRecord{handover.record}.is_open(state);
}

/// The entries that an earlier version wrote and that still hold.
json::Object earlier_entries(const json::Value& section, const SectionHandover& handover) {
  std::vector<json::Member> kept;
  if (!handover.earlier_entry) return json::Object();
  // An entry for which the callback gives the absent value is left out. Without a callback nothing
  // is kept, so the section is reset to an empty object.
  for (const auto& [key, entry] : section.members()) {
    json::Value held = handover.earlier_entry(entry);
    if (held.is_present()) kept.push_back({key, std::move(held)});
  }
  return json::Object(std::move(kept));
}

void take_over(SyncState& state, const SectionHandover& handover) {
  // A carried object replaces the section whole. If there is none, the section's present entries
  // are filtered instead, and a section that does not exist is not created.
  json::Value carried = handover.carried.empty() ? json::Value::absent() : state.retire(handover.carried);
  if (carried.is_object()) {
    state.reset(handover.section, std::move(carried));
  } else if (state.contains(handover.section)) {
    state.reset(handover.section, earlier_entries(state[handover.section], handover));
  }
  for (const std::string_view name : handover.dropped) state.retire(name);
}

}  // namespace

bool has_open_handover(const SyncState& state, std::span<const SectionHandover> handovers) {
  return std::ranges::any_of(handovers, [&](const SectionHandover& handover) { return is_open(state, handover); });
}

void take_over_sections(SyncState& state, std::span<const SectionHandover> handovers) {
  // Openness is settled for all handovers before any record closes. If two share a record, closing
  // it after the first would make the second look done.
  std::vector<const SectionHandover*> open;
  for (const SectionHandover& handover : handovers) {
    if (is_open(state, handover)) open.push_back(&handover);
  }
  for (const SectionHandover* handover : open) take_over(state, *handover);
  for (const SectionHandover* handover : open) UpgradeRecord{handover->record}.close(state);
}

}  // namespace zarvick
