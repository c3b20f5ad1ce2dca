#pragma once

#include "providers/grok/writer.h"
#include "source/hydrate.h"

// What a hydration tells its caller about the gaps in a session's evidence.

namespace zarvick::grok {

HydrationDiagnostics diagnose_write(const Session& session, const WriteSummary& summary);

/// Only the account of the session's usage, worked out from its stored rows.
Result<HydrationDiagnostics> diagnose_stored_usage(sql::Connection& store, std::string_view session_id);

}  // namespace zarvick::grok
