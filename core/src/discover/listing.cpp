/*
 * Keeps a run's sessions in the order they were first listed, with a map from identity to position
 * to find one that comes again.
 */
#include "discover/listing.h"

namespace zarvick {

bool SessionListing::wants(const DiscoveryCandidate& candidate) const {
  if (room() > 0) return true;
  // Without a hint, the candidate cannot be matched to a listed session.
  return candidate.session_id_hint && positions_.contains({candidate.source, *candidate.session_id_hint});
}

void SessionListing::add(CatalogSession session) {
  const auto [entry, is_new] = positions_.try_emplace({session.source, session.session_id}, sessions_.size());
  if (is_new) {
    sessions_.push_back(std::move(session));
  } else if (entry->second >= settled_) {
    sessions_[entry->second] = std::move(session);
  }
}

}  // namespace zarvick
