#include "ingest/evidence_probe.h"

#include <algorithm>
#include <span>
#include <tuple>

#include "transcript/root_entries.h"

namespace zarvick {

Result<bool> EvidenceProbe::has_evidence(std::string_view key) {
  if (known_ && !question_.key_sessions_sql.empty()) {
    if (TRY(is_known(key))) return true;
    wants_listing_ = false;
  }
  // What is listed inside a transaction could be rolled back without a trace in the version.
  if (wants_listing_ && !store_.in_transaction()) TRY(list_keys());
  if (listed_at_ && *listed_at_ == TRY(store_.content_version())) return std::ranges::binary_search(sorted_keys_, key);
  listed_at_.reset();
  return store_.one<bool>(question_.one_key_sql, key);
}

/// The version is read first, so that a commit during the listing makes the listing stale.
Result<void> EvidenceProbe::list_keys() {
  wants_listing_ = false;
  const sql::ContentVersion version = TRY(store_.content_version());
  sorted_keys_ = TRY(store_.all<std::string>(question_.all_keys_sql));
  std::ranges::sort(sorted_keys_);
  listed_at_ = version;
  return {};
}

/// A session that the sweep vouches for has not changed since it was listed, so neither has its key.
Result<bool> EvidenceProbe::is_known(std::string_view key) {
  if (!key_sessions_ && wants_listing_ && !store_.in_transaction()) TRY(list_key_sessions());
  if (!key_sessions_) return false;
  const std::span<const KeySession> rows = *key_sessions_;
  const KeySession* at =
      find_first_sorted(rows, key, next_key_session_, [&](const KeySession& row) { return texts_.view(row.key); });
  if (!at) return false;
  bool known = false;
  for (; at != rows.data() + rows.size() && texts_.view(at->key) == key; ++at) {
    known = known || TRY(known_(SessionKey(texts_.view(at->source), texts_.view(at->session_id))));
  }
  next_key_session_ = static_cast<size_t>(at - rows.data());
  return known;
}

Result<void> EvidenceProbe::list_key_sessions() {
  auto& rows_listed = key_sessions_.emplace();
  auto rows = TRY(store_.query(question_.key_sessions_sql));
  // Taken as stored, unchecked: a key is looked up only by valid text, and its session is only handed back as a key.
  while (TRY(rows.next())) {
    rows_listed.push_back(
        {texts_.add(rows.stored_bytes(0)), texts_.add(rows.stored_bytes(1)), texts_.add(rows.stored_bytes(2))});
  }
  const auto in_order = [&](const KeySession& left, const KeySession& right) {
    const auto texts_of = [&](const KeySession& row) {
      return std::tuple(texts_.view(row.key), texts_.view(row.source), texts_.view(row.session_id));
    };
    return texts_of(left) < texts_of(right);
  };
  // A query that walks an index of its keys gives them in order already.
  if (!std::ranges::is_sorted(rows_listed, in_order)) std::ranges::sort(rows_listed, in_order);
  return {};
}

bool paths_under_probe_roots(const PathFilter& filter, std::span<const std::string> walk_roots) {
  return std::ranges::any_of(walk_roots, [&](const auto& root) { return !root_is_outside(filter, root); }) &&
         std::ranges::none_of(walk_roots, [&](const auto& root) { return root_partially_selected(filter, root); });
}

}  // namespace zarvick
