#pragma once

#include <cstdint>

#include "base/error.h"
#include "providers/kit/label.h"
#include "providers/kit/write/history.h"
#include "providers/kit/write/session_rows.h"
#include "sql/connection.h"

namespace zarvick::kit {

/// Where one source's way of replacing a stored session differs from another's.
struct CommitPolicy {
  /// Refuse an id that the store holds under another file.
  bool checks_collision = true;
  /// Treat every capture as a partial one, since the assistant keeps only a window of the session.
  bool always_merges = false;
  /// Put events of the same time into the capture's order. Their uids must then be unique.
  bool reorders = false;
  /// Refuse a rewrite that changes a row that remote evidence also backs.
  bool guards = false;
  /// Withdraw the other sessions that name the same file.
  bool withdraws_same_path = false;
  /// A complete capture without a title clears the stored one instead of leaving it.
  bool clears_title = false;
  /// A partial capture gives its first prompt to a session that has none.
  bool partial_fills_first_prompt = false;
  /// The count that is answered also includes the prompts that were stored already.
  bool counts_known_prompts = false;
  /// The format knows no tool errors, so a stored flag stays although the capture does not confirm it.
  bool keeps_error_flags = false;
  HistoryStep history = reconcile_history_rows;
};

/// Writes a session inside the caller's transaction, which the caller rolls back on failure, and answers the prompts
/// that were new. A complete capture replaces what is stored locally; a partial one only adds and updates.
///
/// In order: collision check, remote snapshot, `before_write`, the rows; if complete, pruning, the drop of delegated
/// edges from the session's own file, the same-path withdrawal and reordering; the session row, its title and first
/// prompt, `after_write`, the guard.
Result<uint64_t> commit_session(sql::Connection& store, const Label& label, const CommitPolicy& policy,
                                SessionRows& rows);

}  // namespace zarvick::kit
