#pragma once

#include <string>

#include "source/hydrate.h"

namespace zarvick::cursor {

/// Rewrites a session from its transcript, and then moves the sweep's cursor past what it has read.
/// Related sessions are linked, not read.
class Hydrator : public HydrateAdapter {
 public:
  Result<CatalogEvidence> acquire_catalog_evidence(const HydrationTarget& target) override;
  Result<AdapterOutput> write(const HydrationAdapterContext& context) override;
  Result<void> after_commit(std::string_view database_path) override;

 private:
  std::string path_;
  uint64_t bytes_consumed_ = 0;
};

}  // namespace zarvick::cursor
