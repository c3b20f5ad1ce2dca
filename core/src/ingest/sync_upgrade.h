#pragma once

// A one-time upgrade of what a store holds is noted in the sync state by a record: a whole number that the sweep which
// carried the upgrade through sets to the upgrade's version. A record that is missing, or lower, is open.

#include <cstdint>
#include <span>
#include <string_view>

#include "ingest/sync_state.h"
#include "source/sweep.h"

namespace zarvick {

struct UpgradeRecord {
  std::string_view name;
  int64_t version = 1;

  bool is_open(const SyncState& state) const { return state[name].integer().value_or(0) < version; }
  void close(SyncState& state) const { state.set(name, version); }
};

/// The same record kept for each source apart, as the members of a section named after the upgrade.
struct SourceUpgradeRecord {
  std::string_view name;
  int64_t version = 1;

  bool is_open(const SyncState& state, std::string_view source) const {
    return state[name][source].integer().value_or(0) < version;
  }
  void close(SyncState& state, std::string_view source) const { state.entries(name).set(source, version); }
};

/// Whether one of these sections is still to be taken back.
bool has_open_handover(const SyncState& state, std::span<const SectionHandover> handovers);

/// Takes back the sections whose record is open, and closes the records.
void take_over_sections(SyncState& state, std::span<const SectionHandover> handovers);

}  // namespace zarvick
