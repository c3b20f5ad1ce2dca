#include "providers/openclaw/sweep.h"

#include "providers/openclaw/plugin.h"

namespace zarvick::openclaw {

Result<kit::SweepReport> Plugin::sweep(SweepContext& context) {
  const auto databases = TRY(sweep_agent_databases(context));
  const auto legacy = TRY(sweep_legacy_sessions(context));
  TRY(retire_vanished_files(context, databases, legacy));
  return kit::SweepReport{.rows = databases.report.rows + legacy.report.rows,
                          .unsettled = databases.report.unsettled + legacy.report.unsettled};
}

Result<bool> is_stored_intact(SweepContext& context, std::string_view session_id) {
  if (session_in_sweep_scope(context.scope, {SOURCE, session_id})) return false;
  return context.store.has_row("SELECT 1 FROM sessions WHERE source = ?1 AND session_id = ?2 AND raw_path IS NOT NULL",
                               SOURCE, session_id);
}

}  // namespace zarvick::openclaw
