#pragma once

#include <map>
#include <optional>
#include <vector>

#include "source/connector.h"
#include "store/catalog_row.h"

namespace zarvick {

/// The sessions that a run has listed, each once, and the room that its limit leaves.
class SessionListing {
 public:
  explicit SessionListing(std::optional<size_t> limit) : limit_(limit.value_or(SIZE_MAX)) {}

  /// How many more sessions may be listed.
  size_t room() const { return limit_ > sessions_.size() ? limit_ - sessions_.size() : 0; }
  /// Once the limit is reached, only further candidates of the sessions listed are still wanted.
  bool wants(const DiscoveryCandidate& candidate) const;

  /// Within a batch a later record of a session replaces the earlier one in its place; in later batches it is dropped.
  void add(CatalogSession session);
  void end_batch() { settled_ = sessions_.size(); }

  std::vector<CatalogSession> take() && { return std::move(sessions_); }

 private:
  size_t limit_;
  std::vector<CatalogSession> sessions_;
  std::map<SessionIdentity, size_t> positions_;
  size_t settled_ = 0;  // The sessions before this position are those of earlier batches.
};

}  // namespace zarvick
