#pragma once

#include <string_view>

#include "base/error.h"
#include "source/hydrate.h"
#include "source/provider_snapshot.h"

namespace zarvick {

/// Hydrates a plugin's session from a snapshot. It keeps the locator and the snapshot's files within the plugin's
/// roots, stamps the snapshot with the plugin's version tag, and reports a missing file as an unavailable source.
class SnapshotAdapter : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) final;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) final;

 private:
  /// Captures the session at `locator`, after checking that it is the one requested.
  virtual Result<ProviderSnapshot> acquire(const HydrationTarget& target, std::string_view locator) = 0;
  /// Writes the rows of what `acquire` captured; the locator is the evidence's `transcript_path`.
  virtual Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context,
                                               const ProviderSnapshot& snapshot) = 0;

  Result<void> capture_within_roots(const HydrationTarget& target);

  ProviderSnapshot snapshot_;
};

}  // namespace zarvick
