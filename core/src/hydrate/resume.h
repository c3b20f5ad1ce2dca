#pragma once

#include <string_view>

#include "base/error.h"
#include "source/hydrate.h"

// How far the cursors of the last hydration can still be trusted. A stamp is only a time and a length, which a file
// that was rewritten in place may keep.

namespace zarvick {

/// For a session whose stamp is the stored one: whether reading it again would find nothing new.
Result<UnchangedCheck> verify_unchanged_transcripts(HydrateAdapter& adapter, const HydrationTarget& target,
                                                    const CatalogEvidence& evidence);

/// Empties the state of a settled transcript that has been written to since and has kept its length.
Result<void> discard_state_if_rewritten(TranscriptCursorState& state, std::string_view path);

}  // namespace zarvick
