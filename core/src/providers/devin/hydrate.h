#pragma once

#include "providers/devin/format.h"
#include "source/hydrate.h"

namespace zarvick::devin {

/// Reads a session whole from the configured database, provided that its catalog row names that one.
class Hydrator : public HydrateAdapter {
 public:
  bool is_located_by_store_path() const override { return true; }
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  /// Loads the session, and stamps it again in the state in which it was loaded.
  Result<void> prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  LoadedSession loaded_;
};

}  // namespace zarvick::devin
