#pragma once

#include "providers/muse/transcript.h"
#include "source/hydrate.h"

namespace zarvick::muse {

/// Rewrites a session from its log, and its subagents from theirs when related sessions are asked for.
class Hydrator : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<void> prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  Log log_;
};

}  // namespace zarvick::muse
