#include "providers/openclaw/tree.h"

#include <string_view>
#include <unordered_map>

#include "base/text.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view CHAIN_TYPES[] = {"message",      "custom",         "custom_message",
                                            "label",        "compaction",     "model_change",
                                            "session_info", "branch_summary", "thinking_level_change"};

/// The tree as it stands after the records that have been replayed.
class Tree {
 public:
  void replay(const json::Value& record, size_t position) {
    const auto id = record["id"].string();
    if (!id) return;
    if (record["type"] == "leaf") {
      head_ = record["targetId"].string();
      expected_parent_ = record.first_of({"appendParentId", "targetId"}).string();
      nodes_[*id] = {.position = position, .parent = head_, .is_leaf = true};
      return;
    }
    const bool moves_head = contains(CHAIN_TYPES, record["type"].string()) && record["appendMode"] != "side";
    const auto parent = record["parentId"].string();
    // An entry that merely follows the previous record continues the branch, even if that record is no part of it.
    nodes_[*id] = {.position = position, .parent = moves_head && parent == expected_parent_ ? head_ : parent};
    if (moves_head) head_ = id;
    expected_parent_ = id;
  }

  /// Takes each node out as it is passed, so that a cycle ends the walk.
  void walk(std::vector<bool>& active) && {
    for (auto id = head_; id;) {
      const auto passed = nodes_.extract(*id);
      if (!passed) return;
      active[passed.mapped().position] = !passed.mapped().is_leaf;
      id = passed.mapped().parent;
    }
  }

 private:
  struct Node {
    size_t position = 0;
    TextView parent;
    bool is_leaf = false;
  };

  std::unordered_map<std::string_view, Node> nodes_;
  TextView head_;
  TextView expected_parent_;
};

}  // namespace

std::vector<bool> active_branch(std::span<const json::Value> records) {
  Tree tree;
  for (size_t position = 1; position < records.size(); ++position) tree.replay(records[position], position);
  std::vector<bool> active(records.size());
  std::move(tree).walk(active);
  return active;
}

}  // namespace zarvick::openclaw
