#pragma once

#include <string_view>

#include "base/error.h"
#include "source/sweep.h"

namespace zarvick::kit {

/// Earlier versions of the readers wrote a file edit for each edit or write tool call, which no plugin reads now. Once
/// for each version tag of the source, recorded in the sync state, its sweep drops the local side of the source's file
/// edits that no evidence of their session holds. An edit that a connector applied as source evidence stays.
Result<void> drop_earlier_readers_edits(SweepContext& context, std::string_view source, std::string_view version_tag);

}  // namespace zarvick::kit
