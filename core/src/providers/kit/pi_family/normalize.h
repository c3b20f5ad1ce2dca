#pragma once

#include "base/error.h"
#include "providers/kit/pi_family/format.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::kit::pi_family {

/// Events for the blocks of every message of the conversation, on any branch, and a marker for every other record.
Result<void> normalize_session(const Dialect& dialect, Records records, SessionRows& rows);

}  // namespace zarvick::kit::pi_family
