#include "hydrate/snapshot_adapter.h"

#include "transcript/locator.h"

namespace zarvick {

Result<CatalogEvidence> SnapshotAdapter::acquire_catalog_evidence(const HydrationTarget& target) {
  if (!target.locator) return fail("SESSION_SOURCE_UNAVAILABLE: catalog row has no provider locator");
  if (const auto captured = capture_within_roots(target); !captured) {
    if (!captured.error().is(ErrorKind::NotFound)) return fail(captured.error());
    return fail("SESSION_SOURCE_UNAVAILABLE: provider source unavailable: {}", captured.error());
  }
  return CatalogEvidence{.source_stamp = fmt::format("{}:{}", target.source.version_tag, snapshot_.fingerprint),
                         .transcript_path = *target.locator,
                         .source_bytes = snapshot_.bytes,
                         .bytes_read = snapshot_.bytes,
                         .records_hint = snapshot_.records};
}

Result<AdapterOutput> SnapshotAdapter::write(const HydrationAdapterContext& context) {
  return write_snapshot(context, snapshot_);
}

Result<void> SnapshotAdapter::capture_within_roots(const HydrationTarget& target) {
  TRY(ensure_locator_in_provider_root(target.source, *target.locator, target.roots));
  snapshot_ = TRY(acquire(target, *target.locator));
  for (const std::string& file : snapshot_.files)
    TRY(ensure_locator_in_provider_root(target.source, file, target.roots));
  return {};
}

}  // namespace zarvick
