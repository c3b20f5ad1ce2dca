#pragma once

#include "hydrate/transcript_evidence.h"
#include "source/hydrate.h"

namespace zarvick::capy {

/// Capy has no roots, so every locator that a caller has recorded for it is refused, and there is nothing to write.
class Hydration final : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override {
    return whole_transcript_evidence(target);
  }
  Result<AdapterOutput> write(const HydrationAdapterContext&) override { return {}; }
};

}  // namespace zarvick::capy
