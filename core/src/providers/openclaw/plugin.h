#pragma once

#include "providers/kit/plugin.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/legacy_index.h"

namespace zarvick::openclaw {

/// A session is a conversation of an agent database, whose path is then its locator, or else a legacy transcript.
class Plugin final : public kit::Plugin {
 public:
  struct Traits {
    kit::Label label;
    std::string_view version_tag;
  };

  explicit Plugin(const Traits& traits) : kit::Plugin(traits.label, kit::CALLS_THEN_MARKERS) {}

  /// Newest first. A transcript whose session the agent's database holds is left out.
  Result<Candidates> discover_candidates(const ProviderContext& context, std::optional<size_t> limit) override;
  /// One record for each file, of which none is opened.
  Result<Candidates> inventory_candidates(const ProviderContext& context) override;
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext& context, sql::Connection* store,
                                                     const DiscoveryCandidate& candidate) override;

  /// The agents' databases, their legacy directories, and where new agents appear.
  std::vector<ProviderRoot> configured_roots(const ProviderRoots& roots) const override;

  Result<kit::SweepReport> sweep(SweepContext& context) override;

  /// The payload is a `Conversation`, or the `Session` of a transcript.
  Result<ProviderSnapshot> acquire(const ProviderRoots& roots, std::string_view session_id,
                                   std::string_view locator) override;
  Result<AdapterOutput> write_snapshot(const HydrationAdapterContext& context,
                                       const ProviderSnapshot& snapshot) override;

 private:
  LegacyIndexCache indexes_;
};

}  // namespace zarvick::openclaw
