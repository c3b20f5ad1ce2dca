#pragma once

// What a rollout means for its session as a whole. All of it runs in the caller's transaction.

#include "providers/codex/rollout/fold.h"

namespace zarvick::codex {

/// Folds the rollout from `cursor`, and stores where it stopped as the file's own cursor.
Result<CodexRolloutFoldResult> ingest_codex_rollout_file(sql::Connection& store, std::string_view path,
                                                         const CodexRolloutMeta& meta, TranscriptCursorState cursor,
                                                         ParsedLines parsed = {});

/// Merges the read into the session's catalog row, unless none of its records had a time.
Result<void> write_rollout_session_row(sql::Connection& store, std::string_view path, const CodexRolloutMeta& meta,
                                       const CodexRolloutFoldResult& read);
/// Then corrects the row's first prompt and last answer, which merging cannot take back.
Result<void> write_derived_columns(sql::Connection& store, std::string_view session_id,
                                   const CodexRolloutFoldResult& read);

Result<bool> is_delegated_session(sql::Connection& store, std::string_view session_id);
/// A subagent keeps its events, but has no prompt history and no place in the catalog, unless it is also held remotely.
Result<void> unlist_subagent(sql::Connection& store, std::string_view session_id);
/// Unlists the rollout's session and makes it the delegate of the parent that its meta names.
Result<void> file_under_parent(sql::Connection& store, std::string_view path, const CodexRolloutMeta& meta);

}  // namespace zarvick::codex
