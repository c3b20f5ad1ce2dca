#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/inherited.h"

// An agent rewinds by switching to a new branch, which continues an older one from one of its lines. The wire log
// keeps every branch, one after the other.

namespace zarvick::kimi {

/// For each record, whether it is a message of the conversation as that finally stands: one of the last branch, or
/// one that a branch on the way to it has kept.
Result<std::vector<bool>> resolve_branches(std::span<const json::Value> records);

/// The visible messages that are no copies of another session's.
std::vector<bool> own_part(std::vector<bool> visible, const kit::InheritedPart& inherited);

/// The first prompt among the visible messages, as much of it as the catalog keeps.
std::optional<std::string> first_visible_prompt(std::span<const json::Value> records, const std::vector<bool>& visible);

}  // namespace zarvick::kimi
