#pragma once

// The prompt history file, whose lines say nothing of where a prompt was typed.

#include "base/error.h"
#include "providers/codex/session_places.h"
#include "source/sweep.h"

namespace zarvick::codex {

struct HistoryImport {
  bool advanced = false;
  uint64_t rows = 0;
  uint64_t bad_lines = 0;
};

/// Imports the lines that are new since the last sync; their sessions join `touched`. Absent when the file is missing
/// or outside the sweep's filter.
Result<std::optional<HistoryImport>> import_codex_history(SweepContext& context, const std::string& path,
                                                          const SessionPlaces& places, SessionIds& touched);

/// Gives the prompts of the touched sessions (of all, the first time) their project and branch, and widens each
/// session's activity to its prompts. Answers the prompts updated.
Result<uint64_t> codex_metadata_backfill(SweepContext& context, const SessionPlaces& places, const SessionIds& touched);
/// The same for one session, in the caller's transaction.
Result<uint64_t> backfill_codex_session(sql::Connection& store, std::string_view session_id, std::string_view cwd,
                                        TextView branch);

}  // namespace zarvick::codex
