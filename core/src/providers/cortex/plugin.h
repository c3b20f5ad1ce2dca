#pragma once

#include "providers/cortex/format.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::cortex {

/// Two files for each conversation, directly in a root, captured as {"entries", "metadata", "tail"}.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  kit::NativeSession identify(const json::Value& payload, std::string_view locator) const override;
  Result<void> retire(sql::Connection& store, const ProviderRoots& roots) override;
};

}  // namespace zarvick::cortex
