#pragma once

#include "providers/kit/files/file_plugin.h"
#include "providers/vtcode/format.h"

namespace zarvick::vtcode {

/// One journal for each session, at {root}/{id}/events.jsonl, captured as {"native", "partial", "rows", "sid"}.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;

  /// A hydration reports the prompts that it added as its records.
  Result<void> amend_hydration(const HydrationAdapterContext&, const ProviderSnapshot&, uint64_t new_prompts,
                               AdapterOutput& output) override {
    output.report.records_parsed = new_prompts;
    return {};
  }
};

}  // namespace zarvick::vtcode
