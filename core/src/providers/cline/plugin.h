/*
 * Declares the plugin that lists, reads, normalizes and retires Cline sessions. The reading steps
 * share `capture`, whose checked document is what `identify` and `normalize` receive.
 */
#pragma once

#include "providers/cline/format.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::cline {

/// One document for each session, at {root}/{id}/{id}.messages.json. Links are not followed.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  // Lists every selected document; `limit` has no effect.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  // `store` may be null, which leaves out the check for colliding IDs.
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  /// The payload is the document itself.
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  // Relies on the parser having required "sessionId".
  kit::NativeSession identify(const json::Value& document, std::string_view locator) const override;
  Result<void> normalize(const json::Value& document, kit::SessionRows& rows) const override;
  Result<void> retire(sql::Connection& store, const ProviderRoots& roots) override;
};

}  // namespace zarvick::cline
