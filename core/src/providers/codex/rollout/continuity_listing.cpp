#include "providers/codex/rollout/continuity_listing.h"

#include <algorithm>

namespace zarvick::codex {
namespace {

/// Evidence from before a spawned thread stopped counting as a fork of its parent names the spawn as a fork reference.
constexpr std::string_view LIST_ALL = R"(
  SELECT locator, instr(explicit_targets_json, '"fork_refs"') > 0
    AND instr(explicit_targets_json, 'source.subagent.thread_spawn') = 0
  FROM session_continuity_evidence WHERE source = 'codex')";
constexpr std::string_view ONE_CURRENT = R"(
  SELECT EXISTS(SELECT 1 FROM session_continuity_evidence WHERE source = 'codex' AND locator = ?1
    AND instr(explicit_targets_json, '"fork_refs"') > 0
    AND instr(explicit_targets_json, 'source.subagent.thread_spawn') = 0))";

/// A listing reads a row for less than a lookup of one costs, so it is taken again once a share of the rows that the
/// last one read has been looked up alone.
constexpr size_t ROWS_PER_LOOKUP = 8;

}  // namespace

Result<bool> ContinuityListing::is_current(std::string_view locator) {
  // The version is read first, so that a commit during a listing makes it stale.
  const sql::ContentVersion version = TRY(store_.content_version());
  const bool is_listed = listed_at_ == version;
  if (!is_listed && wants_listing_ && asked_alone_ >= rows_listed_ / ROWS_PER_LOOKUP) TRY(list(version));
  if (listed_at_ == version) return std::ranges::binary_search(sorted_, locator);
  ++asked_alone_;
  return store_.one<bool>(ONE_CURRENT, locator);
}

Result<void> ContinuityListing::list(sql::ContentVersion version) {
  sorted_.clear();
  rows_listed_ = 0;
  auto rows = TRY(store_.query(LIST_ALL));
  while (TRY(rows.next())) {
    auto [locator, is_current] = TRY(rows.read<std::string, bool>());
    ++rows_listed_;
    if (is_current) sorted_.push_back(std::move(locator));
  }
  // The primary key gives them in order already.
  if (!std::ranges::is_sorted(sorted_)) std::ranges::sort(sorted_);
  listed_at_ = version;
  asked_alone_ = 0;
  return {};
}

}  // namespace zarvick::codex
