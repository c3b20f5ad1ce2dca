#pragma once

#include <vector>

#include "providers/kit/scoped_cache.h"
#include "providers/opencode/catalog_database.h"
#include "providers/opencode/storage.h"
#include "source/connector.h"

namespace zarvick::opencode {

/// Lists the sessions of the current store. A database's candidates have the session's id as their locator, those of
/// the storage directory the session's file.
class Connector : public FullConnector {
 public:
  /// Each database is opened once in a scope, and seen in one state.
  Result<std::unique_ptr<Guard>> begin_cache_scope() override { return cache_.begin_scope(); }

  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  /// Fails when there are databases and none opens. Otherwise one that does not is a candidate whose read fails.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// The databases and their write-ahead logs.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  struct OpenDatabases {
    std::vector<CatalogDatabase> databases;
    std::vector<UnreadablePath> unreadable;

    static Result<OpenDatabases> open(const Roots& roots, const CurrentStore& store, ProviderCounters& counters);
    Result<Candidates> list(std::optional<size_t> limit, ProviderCounters& counters);
    Result<std::optional<CatalogSession>> read_shallow(const std::string& session_id, ProviderCounters& counters);
  };

  std::optional<Error> why_unreadable(std::string_view locator);

  kit::ScopedCache<OpenDatabases> cache_;
};

}  // namespace zarvick::opencode
