#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "ingest/evidence_probe.h"
#include "providers/claude/upgrades.h"
#include "source/sweep.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {

enum class ReadDecision {
  Skip,
  /// The rows are current, but the continuity evidence must be taken again.
  ContinuityOnly,
  Resume,
  /// Whatever the cursor says: rows are missing, outdated, or to be repaired.
  Restart,
};

/// Decides how much one sweep must read of each transcript, without reading more than the hashed ends of any.
class ReadPlanner {
 public:
  ReadPlanner(SweepContext& context, const std::string& root);

  Result<ReadDecision> decide(std::string_view path);

 private:
  Result<bool> is_to_be_repaired(std::string_view locator);
  Result<bool> sidecars_unchanged(std::string_view path);

  sql::Connection& store_;
  const SweepScope& scope_;
  PendingUpgrades upgrades_;
  EvidenceProbe session_evidence_;
  EvidenceProbe subagent_evidence_;
  CursorStamps transcripts_;
  CursorStamps sidecars_;
};

}  // namespace zarvick::claude
