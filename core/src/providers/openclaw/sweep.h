#pragma once

// The three steps of a sweep. What cannot be read is reported and costs as little as it can: one conversation, one
// database, one transcript or one directory. Only cancellation and an unreadable root end a step.

#include <string_view>

#include "base/error.h"
#include "providers/kit/plugin.h"
#include "providers/openclaw/database.h"
#include "source/sweep.h"

namespace zarvick::openclaw {

struct SweepStep {
  kit::SweepReport report;
  /// Every database, or every directory, could be looked into.
  bool is_complete = true;
};

/// Writes the conversations that have changed, and withdraws those that their database has lost.
Result<SweepStep> sweep_agent_databases(SweepContext& context);
/// Writes the transcripts that have changed, unless their session has moved into the agent's database.
Result<SweepStep> sweep_legacy_sessions(SweepContext& context);
/// Withdraws the sessions whose file is proven gone, for each kind of file whose step was complete.
Result<void> retire_vanished_files(SweepContext& context, const SweepStep& databases, const SweepStep& legacy);

/// Whether a session that has not changed may be left alone: it is still stored, and not in repair.
Result<bool> is_stored_intact(SweepContext& context, std::string_view session_id);
/// Withdraws the sessions that were read from the file, but for those in `kept`.
Result<void> withdraw_vanished_sessions(sql::Connection& store, std::string_view path, const IdSet& kept);

}  // namespace zarvick::openclaw
