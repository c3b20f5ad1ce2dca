#pragma once

#include "providers/codex/sqlite/capture.h"

namespace zarvick::codex {

/// Puts the capture's own thread in the place of what an earlier capture wrote, in the caller's transaction.
/// Answers the prompts added.
Result<uint64_t> write_codex_sqlite_capture(sql::Connection& store, const Capture& capture, std::string_view state_path,
                                            bool with_relationships);

}  // namespace zarvick::codex
