/*
 * Declares the plugin that finds conversations, reads them for the catalog, and captures and
 * normalizes them. Capture and normalization meet in the JSON payload, so a change to its keys
 * must be made on both sides. Normalization takes the title from the payload's roster and not from
 * the cached titles.
 */
#pragma once

#include "providers/grok_bot/format.h"
#include "providers/grok_bot/roster.h"
#include "providers/kit/files/file_plugin.h"

namespace zarvick::grok_bot {

/// One replica for each conversation, directly in a root, captured as {"replica", "roster", "session_id"}.
class Plugin final : public kit::FilePlugin {
 public:
  using FilePlugin::FilePlugin;

  Result<std::unique_ptr<Guard>> begin_cache_scope() override { return titles_.begin_scope(); }
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Result<ProviderSnapshot> capture(const ProviderRoots& roots, std::string_view locator) override;
  // Adds to `rows` and sets their `after_write`, but does not touch the store itself.
  Result<void> normalize(const json::Value& payload, kit::SessionRows& rows) const override;
  kit::NativeSession identify(const json::Value& payload, std::string_view locator) const override;
  Result<std::string> sweep_stamp(const ProviderRoots& roots, const DiscoveryCandidate& candidate) override;

  // Shared by the plugin's calls; `begin_cache_scope` opens the scope for it.
  RosterTitles titles_;
};

}  // namespace zarvick::grok_bot
