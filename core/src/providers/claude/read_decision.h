#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "ingest/evidence_probe.h"
#include "providers/claude/upgrades.h"
#include "source/sweep.h"
#include "store/session_identity.h"
#include "transcript/cursor_store.h"
#include "transcript/status_memo.h"

namespace zarvick::claude {

enum class ReadDecision {
  Skip,
  /// The rows are current, but the continuity evidence must be taken again.
  ContinuityOnly,
  Resume,
  /// Whatever the cursor says: rows are missing, outdated, or to be repaired.
  Restart,
};

/// Which transcripts have continuity evidence, as one listing of the store answers while it is unchanged. A sweep
/// writes a transcript's evidence only once it has decided that transcript, so the listing still holds for those not
/// yet decided, but for one whose session was deleted since (the evidence goes with it): its evidence is taken as still
/// stored only while the sweep vouches for that session, which no deleted session is. A sweep of a few files lists
/// nothing (`many_keys` false) and leaves every answer to the store.
class StoredContinuity {
 public:
  StoredContinuity(sql::Connection& store, KnownEvidence known, bool many_keys)
      : store_(store), known_(std::move(known)), listing_tried_(!many_keys) {}

  /// None when only the store can tell.
  Result<std::optional<bool>> is_stored(std::string_view locator);

 private:
  Result<void> list();

  sql::Connection& store_;
  KnownEvidence known_;
  bool listing_tried_ = false;
  std::optional<sql::ContentVersion> listed_at_;
  TextArena texts_;
  /// A locator with the session that its evidence names.
  using Listed = std::pair<TextArena::Place, TextArena::Place>;
  /// Sorted by locator.
  std::vector<Listed> listed_;
  /// Just past the row last found.
  size_t next_ = 0;
};

/// Decides how much one sweep must read of each transcript, without reading more than the hashed ends of any.
class ReadPlanner {
 public:
  /// Under a filter that selects part of the root, every question is asked of the store for its own file.
  ReadPlanner(SweepContext& context, const std::string& root);
  /// The probes ask of its `vouches_for`.
  ReadPlanner(const ReadPlanner&) = delete;
  ReadPlanner& operator=(const ReadPlanner&) = delete;

  Result<ReadDecision> decide(std::string_view path);
  /// The transcripts' cursors, which the sweep also asks which of them lost their files.
  CursorStamps& transcript_cursors() { return transcripts_; }

 private:
  std::string_view locator_of(std::string_view path);
  Result<bool> is_to_be_repaired(std::string_view locator);
  Result<bool> sidecars_unchanged(std::string_view path);
  Result<bool> lacks_continuity(std::string_view path, std::string_view locator);
  bool has_sidecar(const std::string& sidecar_path);
  bool directory_may_hold_sidecar(std::string_view path);
  void recall_listing(std::string_view directory);
  KnownEvidence remembered_vouching();
  Result<bool> vouches_for(SessionKey session);

  sql::Connection& store_;
  const SweepScope& scope_;
  KnownEvidence known_;
  /// Whether the sweep asks of enough files for listings to be worth making.
  bool many_files_;
  /// The sweep's last answer of a session's evidence, while this connection has written nothing since: the session
  /// of a transcript's key and that of its continuity evidence are mostly one.
  struct Vouched {
    std::string session_id;
    /// None before the first answer.
    std::optional<uint64_t> at_changes;
    bool vouched = false;
  };
  Vouched vouched_;
  PendingUpgrades upgrades_;
  EvidenceProbe session_evidence_;
  EvidenceProbe subagent_evidence_;
  CursorStamps transcripts_;
  CursorStamps sidecars_;
  StoredContinuity continuity_;
  /// The last directory whose listing told of sidecars.
  std::string listed_directory_;
  std::shared_ptr<const DirectoryListing> listing_;
  /// Whether any entry of that listing has a sidecar's extension.
  bool listing_names_sidecars_ = false;
  /// Reused from one transcript to the next.
  std::string lossy_locator_;
  std::string sidecar_path_;
};

}  // namespace zarvick::claude
