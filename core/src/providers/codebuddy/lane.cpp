/*
 * Chooses which conversation records make up the branch last worked on. Where nothing shows that a
 * branch was left, all of them in file order are taken. Otherwise the chain of parents is followed
 * back from a leaf, which is either the parent named by a closing fork notice or the last
 * conversation record.
 */
#include "providers/codebuddy/lane.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"

namespace zarvick::codebuddy {
namespace {

using Lane = std::vector<size_t>;

bool is_fork_notice(const json::Value& record) { return record["type"] == "resend-fork-notice"; }

// Both signs are needed: links to follow, and a notice or a filtered reply that shows that a
// branch was given up.
bool may_branch(Records records) {
  const auto has_parent = [](const json::Value& record) { return record["parentId"].is_string(); };
  const auto abandons_a_branch = [](const json::Value& record) {
    return is_fork_notice(record) || is_truthy(record["providerData"]["contentFilterNotice"]);
  };
  return std::ranges::any_of(records, has_parent) && std::ranges::any_of(records, abandons_a_branch);
}

Lane linear_lane(Records records) {
  Lane lane;
  for (size_t position = 0; position < records.size(); ++position) {
    if (!is_control_record(records[position])) lane.push_back(position);
  }
  return lane;
}

/// A parent stands before its child, so one pass from the end finds the whole chain.
Result<Lane> replay_parent_chain(Records records, TextView leaf) {
  Lane lane;
  std::unordered_set<std::string_view> visited;
  // Never moves forward again, not even for the next parent. The walk is thus linear in the number
  // of records, and a parent that stands after its child is reported as unresolved.
  size_t position = records.size();
  for (TextView wanted = leaf; wanted;) {
    if (!visited.insert(*wanted).second) return LABEL.fail("INVALID_REPLAY: cyclic native parent chain");
    const auto previous_is_wanted = [&] { return position > 0 && records[position - 1]["id"].string() == wanted; };
    while (position > 0 && !previous_is_wanted()) --position;
    if (position == 0) return LABEL.fail("INVALID_REPLAY: unresolved native parent");
    // Neighbouring records with the same id, such as a reply and its call, are taken together. A
    // control record among them is stepped over without entering the lane.
    while (previous_is_wanted()) {
      if (!is_control_record(records[--position])) lane.push_back(position);
    }
    // `logicalParentId` counts only where `parentId` gives no string. With neither, this record is
    // the root and the walk ends.
    wanted = first_present(records[position]["parentId"].string(), records[position]["logicalParentId"].string());
  }
  std::ranges::reverse(lane);
  return lane;
}

}  // namespace

Result<Lane> active_lane(Records records) {
  auto last = records.rbegin();
  for (; last != records.rend() && is_control_record(*last); ++last) {
    // For u1, a1, u2, a2 and then a notice whose parent is a1, the walk starts at a1 and gives
    // positions 0 and 1. A notice without a parent gives an empty lane.
    if (is_fork_notice(*last)) return replay_parent_chain(records, (*last)["parentId"].string());
  }
  if (last == records.rend() || !may_branch(records)) return linear_lane(records);
  return replay_parent_chain(records, (*last)["id"].string());
}

}  // namespace zarvick::codebuddy
