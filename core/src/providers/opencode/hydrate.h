#pragma once

#include "source/hydrate.h"

namespace zarvick::opencode {

/// Reads a session whole from the database or the session file that its catalog row names, provided that a sweep
/// would read it from there too.
class Hydrator : public HydrateAdapter {
 public:
  bool is_located_by_store_path() const override { return true; }
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;

 private:
  bool is_in_storage_ = false;
};

}  // namespace zarvick::opencode
