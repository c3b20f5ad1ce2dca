#pragma once

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "providers/codebuddy/format.h"

namespace zarvick::codebuddy {

/// A transcript keeps the branches that resending a message left behind. These are the positions, ascending, of the
/// conversation records on the branch that the user last worked on.
Result<std::vector<size_t>> active_lane(Records records);

}  // namespace zarvick::codebuddy
