#pragma once

#include "providers/kit/fields.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::vtcode {

/// Has the session's row written from the rows' summary and the journal's `activity`, which is empty when no event has
/// a time. A session may be known from remote evidence too: what only that knows survives a rewrite.
void add_catalog_upkeep(kit::SessionRows& rows, kit::TimeSpan activity);

}  // namespace zarvick::vtcode
