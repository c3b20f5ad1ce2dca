#pragma once

#include <mutex>

#include "providers/codex/session_places.h"
#include "source/connector.h"

namespace zarvick::codex {

/// Finds the rollouts and, in place of those that are missing or behind, the threads in Codex's databases.
/// A subagent is no catalog session.
class Connector : public FullConnector {
 public:
  std::string_view source_name() const override;
  std::vector<ProviderRoot> default_roots(const ProviderContext& context) const override;
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// All rollouts, then the files of the databases.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<void> visit_inventory(const ProviderContext& context, const InventoryVisit& visit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<std::optional<std::string>> codex_index_title(const ProviderRoots& roots, const std::string& thread_id);

  std::mutex titles_mutex_;
  /// Read once for each discovery, by the first shallow read that needs them.
  std::optional<TextsBySession> thread_titles_;
};

}  // namespace zarvick::codex
