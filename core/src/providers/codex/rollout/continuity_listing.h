#pragma once

// Which rollouts have continuity evidence of this version, asked of each unchanged rollout at every sweep.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::codex {

/// Answers from one listing while the store is as it was listed, and after a write asks about each rollout on its own
/// until as many have been asked as a new listing is worth. A sweep that has written a rollout keeps its transaction
/// open over the rollouts after it, so a listing may be taken inside that transaction: the sweep must `forget` it
/// whenever a failure rolls the transaction back.
class ContinuityListing {
 public:
  /// `many_rollouts` says whether a listing is worth making at all.
  ContinuityListing(sql::Connection& store, bool many_rollouts) : store_(store), wants_listing_(many_rollouts) {}

  Result<bool> is_current(std::string_view locator);
  void forget() { listed_at_.reset(); }

 private:
  Result<void> list(sql::ContentVersion version);

  sql::Connection& store_;
  bool wants_listing_;
  std::optional<sql::ContentVersion> listed_at_;
  std::vector<std::string> sorted_;
  size_t rows_listed_ = 0;
  size_t asked_alone_ = 0;
};

}  // namespace zarvick::codex
