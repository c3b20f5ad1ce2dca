#pragma once

#include <string_view>

#include "base/error.h"
#include "providers/claude/record_read.h"
#include "providers/claude/subagent_meta.h"
#include "source/acquisition_report.h"
#include "sql/connection.h"

// A subagent's transcript is the evidence of one "delegated" edge. All of this runs in the caller's transaction.

namespace zarvick::claude {

/// Reads the subagent's transcript on from `cursor`, saves that, and links the subagent to whoever spawned it: the
/// session that its records name, or another subagent of that session.
Result<AcquisitionReport> hydrate_claude_subagents(sql::Connection& store, std::string_view session_id,
                                                   const ClaudeSubagentMeta& subagent, ClaudeCursor cursor,
                                                   RecordReadOptions options);

/// Whether the transcript was read while it did not name its subagent yet, so that its rows went to the parent.
Result<bool> was_read_unlinked(sql::Connection& store, std::string_view path);

/// Whether the transcript was read as the subagent's that it names.
Result<bool> was_read_linked(sql::Connection& store, std::string_view path);

/// Whether the transcript was read as a subagent's.
Result<bool> claude_delegation_exists(sql::Connection& store, std::string_view path);

/// For a transcript that has turned out to be a session's own: drops the delegations that it is the evidence of, and
/// the rows of the subagents that nothing else claims. Answers whether there were any.
Result<bool> drop_stale_claude_delegations(sql::Connection& store, std::string_view path);

}  // namespace zarvick::claude
