#pragma once

#include "providers/devin/catalog.h"
#include "providers/kit/scoped_cache.h"
#include "source/connector.h"

namespace zarvick::devin {

/// Lists the sessions of Devin's database. A candidate's locator is its session's id.
class Connector : public FullConnector {
 public:
  /// The database is opened once in a scope, and seen in one state.
  Result<std::unique_ptr<Guard>> begin_cache_scope() override { return cache_.begin_scope(); }

  std::string_view source_name() const override;
  /// Devin records no relationships.
  std::span<const EvidenceKind> evidence_kinds() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// The database, its write-ahead log and the transcripts.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  kit::ScopedCache<Catalog> cache_;
};

}  // namespace zarvick::devin
