#pragma once

#include "providers/kit/files/file_plugin.h"
#include "providers/mistral_vibe/format.h"
#include "providers/mistral_vibe/store.h"

namespace zarvick::mistral_vibe {

/// One directory for each session, whose locator is {root}/{id}/CURRENT. Links to directories are not followed.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  /// The newest first.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// Reads nothing but the pointer, so it finds no more than the session's id.
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override {
    return read_store(roots, locator);
  }
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  Result<void> retire(sql::Connection& store, const ProviderRoots& roots) override;
};

}  // namespace zarvick::mistral_vibe
