#pragma once

#include "source/connector.h"

namespace zarvick::muse {

/// Finds the logs of the sessions that are nobody's subagent, and reads their two ends for the catalog.
class Connector : public FullConnector {
 public:
  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// Each session's log, followed by those of its subagents.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;
};

}  // namespace zarvick::muse
