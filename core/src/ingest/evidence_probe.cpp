#include "ingest/evidence_probe.h"

#include <algorithm>

#include "transcript/root_entries.h"

namespace zarvick {

Result<bool> EvidenceProbe::has_evidence(std::string_view key) {
  // What is listed inside a transaction could be rolled back without a trace in the version.
  if (wants_listing_ && !store_.in_transaction()) TRY(list_keys());
  if (listed_at_ && *listed_at_ == TRY(store_version())) return std::ranges::binary_search(sorted_keys_, key);
  listed_at_.reset();
  return store_.one<bool>(question_.one_key_sql, key);
}

Result<EvidenceProbe::StoreVersion> EvidenceProbe::store_version() {
  return StoreVersion{TRY(store_.one<int64_t>("PRAGMA data_version")), store_.total_changes()};
}

/// The version is read first, so that a commit during the listing makes the listing stale.
Result<void> EvidenceProbe::list_keys() {
  wants_listing_ = false;
  const StoreVersion version = TRY(store_version());
  sorted_keys_ = TRY(store_.all<std::string>(question_.all_keys_sql));
  std::ranges::sort(sorted_keys_);
  listed_at_ = version;
  return {};
}

bool paths_under_probe_roots(const PathFilter& filter, std::span<const std::string> walk_roots) {
  return std::ranges::any_of(walk_roots, [&](const auto& root) { return !root_is_outside(filter, root); }) &&
         std::ranges::none_of(walk_roots, [&](const auto& root) { return root_partially_selected(filter, root); });
}

}  // namespace zarvick
