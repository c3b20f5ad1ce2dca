#pragma once

#include <span>
#include <vector>

#include "json/value.h"

namespace zarvick::openclaw {

/// For each record of a transcript, whether it lies on the branch that the user sees: the one from the head back to the
/// first entry. The header and the "leaf" records, which move the head, never do. A broken tree only shortens it.
std::vector<bool> active_branch(std::span<const json::Value> records);

}  // namespace zarvick::openclaw
