#pragma once

#include "providers/kimi/format.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::kimi {

/// Each agent's wire log is a session of its own, captured as {"sid", "path", "rows", "state", "partial"}.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  Result<void> retire(sql::Connection& store, const ProviderRoots& roots) override;
};

}  // namespace zarvick::kimi
