#pragma once

#include "source/connector.h"

namespace zarvick::cursor {

/// Finds the agent transcripts of every project, those of subagents too, and reads their two ends for the catalog.
class Connector : public FullConnector {
 public:
  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;
};

}  // namespace zarvick::cursor
