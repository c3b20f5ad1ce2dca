#pragma once

#include "source/connector.h"

namespace zarvick::grok {

/// Finds sessions by their chat histories. A catalog read takes the summary, both ends of the updates stream and the
/// head of the chat.
class Connector : public FullConnector {
 public:
  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;
};

}  // namespace zarvick::grok
