#pragma once

// The names that threads were given, which Codex appends to its session index.

#include "base/error.h"
#include "providers/codex/session_places.h"
#include "source/sweep.h"

namespace zarvick::codex {

/// The last name of each thread.
Result<TextsBySession> read_codex_session_index(std::string_view path);

/// Makes the names the titles of their sessions: of all when the index has changed, otherwise of the touched ones.
/// Answers the titles changed.
Result<uint64_t> apply_codex_thread_names(SweepContext& context, std::string_view index_path,
                                          const SessionIds& touched);

}  // namespace zarvick::codex
