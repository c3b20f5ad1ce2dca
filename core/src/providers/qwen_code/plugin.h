#pragma once

#include "providers/kit/files/file_plugin.h"
#include "providers/qwen_code/format.h"

namespace zarvick::qwen_code {

/// The tables in which a session counts as stored, so that an unfinished transcript must not be written over it.
inline constexpr KeyedTable EVIDENCE_TABLES[] = {EVENTS_TABLE, MARKERS_TABLE, TOOL_CALLS_TABLE};

/// One transcript for each session, at {root}/{project}/chats/{id}.jsonl, captured as {"sid", "rows", "partial"}.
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

}  // namespace zarvick::qwen_code
