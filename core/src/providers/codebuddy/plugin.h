#pragma once

#include "providers/codebuddy/format.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::codebuddy {

/// A transcript that is still being written replaces nothing of a session that has rows in these tables.
inline constexpr KeyedTable EVIDENCE_TABLES[] = {EVENTS_TABLE, MARKERS_TABLE};

/// One transcript for each session, at {root}/{project}/{name}.jsonl.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  /// The payload has every record in "rows", and in "active" the positions of those on the active lane.
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  Result<void> retire(sql::Connection& store, const ProviderRoots& roots) override;
};

}  // namespace zarvick::codebuddy
