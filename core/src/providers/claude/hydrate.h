#pragma once

#include <vector>

#include "providers/claude/subagent_meta.h"
#include "source/hydrate.h"

namespace zarvick::claude {

/// Reads a session's transcript on from its hydration checkpoint, or a hook's snapshot of it whole, and then its
/// subagents from the cursors that they share with the sweep.
class Hydrator : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<bool> holds_back_messages(const HydrationTarget& target, const TranscriptCursorState& checkpoint) override;
  UnchangedCheck verify_parser_state(const TranscriptCursorState& checkpoint, std::string_view path) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  /// The text of the hook's snapshot, if there is one.
  TextView snapshot_;
  std::vector<ClaudeSubagentMeta> subagents_;
};

}  // namespace zarvick::claude
