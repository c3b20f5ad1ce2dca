#pragma once

#include "providers/grok/session.h"
#include "source/hydrate.h"

namespace zarvick::grok {

/// Brings the usage log up to date, even for an unchanged session, and rewrites a changed one from its directory.
class Hydrator : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<HydrationDiagnostics> recompute_diagnostics(const HydrationTarget& target) override;
  Result<void> prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  Session session_;
};

}  // namespace zarvick::grok
