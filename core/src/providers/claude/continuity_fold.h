#pragma once

#include <optional>
#include <string_view>

#include "continuity/evidence.h"
#include "json/value.h"

// What a transcript says about the session it resumes, continues or forks. Folding its records in any number of
// instalments gives the same evidence as folding them at once.

namespace zarvick::claude {

/// Only the first user record of the main conversation names the transcript's parent record; `first_user_seen` says
/// that it has passed.
void fold_claude_continuity_line(ContinuityEvidence& evidence, bool& first_user_seen, const json::Value& record);

/// The evidence to store for the transcript; absent when no record named a session.
std::optional<ContinuityEvidence> finish_claude_continuity(ContinuityEvidence evidence, std::string_view path);

}  // namespace zarvick::claude
