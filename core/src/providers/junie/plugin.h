#pragma once

#include "providers/junie/format.h"
#include "providers/junie/index.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::junie {

/// One session for each journal, captured as {"sid", "path", "rows", "summary", "partial", "index_issue"}. The summary
/// is the session's entry in the index of its root.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<ProviderSnapshot> fingerprinted_capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  Result<void> amend_hydration(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot,
                               uint64_t new_prompts, AdapterOutput& output) override;

  /// Those that were read since the last listing.
  IndexCache indexes_;
};

}  // namespace zarvick::junie
