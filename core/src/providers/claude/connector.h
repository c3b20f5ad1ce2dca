#pragma once

#include "source/connector.h"

namespace zarvick::claude {

/// Finds the transcripts under the projects directory and reads their two ends for the catalog.
class Connector : public FullConnector {
 public:
  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// The transcripts, then their sidecars.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<void> visit_inventory(const ProviderContext& context, const InventoryVisit& visit) override;
  /// A subagent's transcript is no catalog session.
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;
};

}  // namespace zarvick::claude
