#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "ingest/sync_state.h"
#include "sql/connection.h"

// Each time this source came to store more, it got a marker in the sync state. While a marker is missing, the sweep
// looks for the rows of older versions and reads their transcripts again.

namespace zarvick::claude {

/// The sessions whose rows come from the transcript ?1, as its own or as a subagent's.
inline constexpr std::string_view TRANSCRIPT_SESSIONS =
    "SELECT session_id FROM sessions WHERE source = 'claude' AND raw_path = ?1 "
    "UNION SELECT COALESCE(child_session_id, parent_session_id) FROM session_relationships "
    "WHERE source = 'claude' AND evidence_locator = ?1";

class PendingUpgrades {
 public:
  explicit PendingUpgrades(const SyncState& state);

  /// Whether the transcript's stored rows predate a pending upgrade.
  Result<bool> need_reread(sql::Connection& store, std::string_view path) const;

  /// Whether the transcript has no continuity evidence, or only what an older version stored.
  Result<bool> need_continuity(sql::Connection& store, std::string_view path) const;
  /// Whether stored continuity evidence may be of an older version, which only `need_continuity` tells.
  bool continuity_may_be_outdated() const { return record_attribution_; }

 private:
  std::vector<std::string> probes_;
  bool sidecar_layout_;
  bool record_attribution_;
  bool every_transcript_;
};

/// Whether an upgrade waits for a sweep that sees every transcript, which a sweep of part of them cannot claim done.
bool has_pending_upgrades(const SyncState& state);

// For a sweep that has seen every transcript.

/// The upgrades that are done once the transcripts have been read.
void mark_read_upgrades_done(SyncState& state);
/// Those that also wait for the continuity evidence to be reconciled.
void mark_reconciled_upgrades_done(SyncState& state);

}  // namespace zarvick::claude
