#pragma once

#include "providers/deepagents/format.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::deepagents {

/// All that is known of a thread without its messages.
kit::SessionSummary summary_of(const Session& session);

/// Every row of a message takes the time at which the thread started.
Result<void> normalize_session(const Session& session, kit::SessionRows& rows);

}  // namespace zarvick::deepagents
