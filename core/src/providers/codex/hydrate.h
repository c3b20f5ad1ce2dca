#pragma once

#include <optional>

#include "providers/codex/sqlite/capture.h"
#include "source/hydrate.h"

namespace zarvick::codex {

/// Reads a session from wherever all of it is now, which need not be where discovery found it: on from the checkpoint
/// in its rollout, or whole from the databases.
class Hydrator : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  Result<CatalogEvidence> capture_evidence(const HydrationTarget& target, SqliteLocator locator);

  /// Present when the session is read from the databases.
  std::optional<Capture> capture_;
  std::string state_path_;
};

}  // namespace zarvick::codex
