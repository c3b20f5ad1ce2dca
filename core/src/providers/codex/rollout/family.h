#pragma once

// A subagent's rollout names its parent, but nothing leads the other way. Subagents start soon after their parent, so
// they are looked for in the folders of its day and the next, and wherever the store already knows one to be.

#include <string_view>

#include "sql/connection.h"
#include "transcript/walk.h"

namespace zarvick::codex {

/// Whether no rollout root has a folder for a later day than those that are searched for this rollout's family.
Result<bool> related_window_is_complete(std::string_view rollout_path);

struct FamilyRollouts {
  Paths paths;
  uint64_t bytes_read = 0;
};

/// The rollouts of all the session's descendants, in path order.
Result<FamilyRollouts> collect_codex_family_rollouts(sql::Connection& store, std::string_view rollout_path,
                                                     const std::string& session_id);

}  // namespace zarvick::codex
