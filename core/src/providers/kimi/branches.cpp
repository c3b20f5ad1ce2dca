#include "providers/kimi/branches.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "providers/kimi/format.h"

namespace zarvick::kimi {
namespace {

/// Lines count the records of the whole log from 1, so the record at index i is line i + 1.
class BranchTree {
 public:
  explicit BranchTree(std::span<const json::Value> records) : records_(records), branches_{{.end = records.size()}} {}

  /// Ends the current branch at the switch record at `index`, and opens the one that the record names.
  Result<void> switch_at(size_t index) {
    const auto& record = records_[index];
    const auto name = TRY(FIELDS.required_text(record, "branch"));
    const auto base = by_name_.find(TRY(FIELDS.required_text(record["base"], "branch")));
    const auto base_line = record["base"]["line"].unsigned_integer();
    if (!base_line) return LABEL.fail("INVALID_BRANCH: base line");
    if (by_name_.contains(name) || base == by_name_.end() || *base_line > index) {
      return LABEL.fail("INVALID_BRANCH: duplicate/future branch");
    }
    branches_.back().end = index;
    branches_.push_back({.start = index + 1, .end = records_.size(), .base = base->second, .base_line = *base_line});
    by_name_.emplace(name, branches_.size() - 1);
    if (const auto line = record["legacyUndoLine"].unsigned_integer()) paired_undo_lines_.insert(*line);
    return {};
  }

  Result<std::vector<bool>> visible_messages() const {
    std::vector<bool> visible(records_.size());
    size_t last_kept_line = records_.size();
    for (std::optional<size_t> next = branches_.size() - 1; next;) {
      const Branch& branch = branches_[*next];
      for (size_t index = branch.start; index < std::min(branch.end, last_kept_line); ++index) {
        if (is_unpaired_undo(index)) return LABEL.fail("UNSUPPORTED_REWIND: unpaired legacy undo");
        visible[index] = is_message(records_[index]);
      }
      next = branch.base;
      last_kept_line = branch.base_line;
    }
    return visible;
  }

 private:
  /// The records from `start` up to `end`, which follow line `base_line` of the branch `base`.
  struct Branch {
    size_t start = 0;
    size_t end = 0;
    std::optional<size_t> base;
    size_t base_line = 0;
  };

  /// Older versions rewind with an undo record. What it removed is known only when a switch stands for it.
  bool is_unpaired_undo(size_t index) const {
    return records_[index]["type"] == "context.undo" && !paired_undo_lines_.contains(index + 1);
  }

  std::span<const json::Value> records_;
  std::vector<Branch> branches_;  // In the order of the log: the last is the current one.
  std::unordered_map<std::string_view, size_t> by_name_{{"main", 0}};
  std::unordered_set<uint64_t> paired_undo_lines_;
};

}  // namespace

Result<std::vector<bool>> resolve_branches(std::span<const json::Value> records) {
  BranchTree tree(records);
  for (size_t index = 0; index < records.size(); ++index) {
    if (records[index]["type"] == "agent.switched") TRY(tree.switch_at(index));
  }
  return tree.visible_messages();
}

std::vector<bool> own_part(std::vector<bool> visible, const kit::InheritedPart& inherited) {
  for (size_t index = 0; index < visible.size(); ++index) visible[index] = visible[index] && !inherited.contains(index);
  return visible;
}

std::optional<std::string> first_visible_prompt(std::span<const json::Value> records,
                                                const std::vector<bool>& visible) {
  for (size_t index = 0; index < records.size(); ++index) {
    if (!visible[index]) continue;
    if (const auto prompt = user_prompt_text(records[index]); !prompt.empty())
      return owned(kit::clip_first_prompt(prompt));
  }
  return std::nullopt;
}

}  // namespace zarvick::kimi
