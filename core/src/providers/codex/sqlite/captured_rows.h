#pragma once

// The rows that a capture has written stand in for a rollout that is behind, and go when the next capture differs or
// the rollout catches up. The session's marker "sqlite:thread" says what was captured. All of this runs in the caller's
// transaction.

#include <string_view>
#include <vector>

#include "ingest/rows.h"

namespace zarvick::codex {

inline constexpr std::string_view THREAD_MARKER_UID = "sqlite:thread";

/// Makes room for a capture with this content hash. The rows of an equal one stay, but for its edges.
Result<void> clear_codex_sqlite_rows(sql::Connection& store, std::string_view session_id, std::string_view content_hash,
                                     bool with_relationships);

/// Whether the store holds a capture of the thread.
Result<bool> has_codex_capture(sql::Connection& store, std::string_view session_id);

/// Deletes the captured rows once the rollout that is being read is as long as the captured thread, and answers whether
/// it did: the rollout must then be read from its start. The file read is the thread's rollout, whatever path the
/// databases name for it (a home that was moved, restored or linked keeps the old paths there).
Result<bool> apply_codex_sqlite_handoff(sql::Connection& store, std::string_view session_id,
                                        std::string_view rollout_path);

/// The prompt history rows that only a capture has supplied, and that go with it.
Result<std::vector<int64_t>> captured_history_ids(sql::Connection& store, std::string_view session_id);
/// Takes a prompt off that list, because the history file has it too.
Result<void> update_codex_history_ids(sql::Connection& store, const HistoryPromptRow& prompt);

}  // namespace zarvick::codex
