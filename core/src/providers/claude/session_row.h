#pragma once

#include <string_view>

#include "base/error.h"
#include "providers/claude/identity.h"
#include "sql/connection.h"

// What a transcript says about its session as a whole. The folds given here have a session id.

namespace zarvick::claude {

/// Merges the session's row. Unless the file was rewritten while it was scanned, it also takes the transcript's first
/// prompt, title and agent name, provided that the row points at this transcript.
Result<void> write_claude_session_row(sql::Connection& store, std::string_view path,
                                      const ClaudeIdentityRead& identity);

/// Notes that the session is the local copy of a hosted one, if it is. With `link`, the two are also related in the
/// graph once the store knows the hosted session.
Result<void> write_claude_identity_correlation(sql::Connection& store, const ClaudeMetaFold& fold, bool link);

/// Relates every such pair whose hosted session the store knows by now.
Result<void> link_claude_remote_correlations(sql::Connection& store);

/// Stores, or clears, what the transcript says about the sessions that it comes from.
Result<void> record_claude_continuity(sql::Connection& store, std::string_view path, const ClaudeMetaFold& fold);

/// Turns all pending continuity evidence into edges, as far as it can.
Result<void> reconcile_claude_continuity(sql::Connection& store);

}  // namespace zarvick::claude
