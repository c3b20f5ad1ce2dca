#pragma once

#include "continuity/reconcile.h"
#include "providers/codex/descriptor.h"

namespace zarvick::codex {

inline constexpr ContinuitySource CONTINUITY{SOURCE, "codex_session_meta_continuity"};

/// Stores what the rollout's first line says of the threads that it forks or continues. Answers the bytes read.
Result<uint64_t> record_codex_continuity(sql::Connection& store, std::string_view path);

}  // namespace zarvick::codex
