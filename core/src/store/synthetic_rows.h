#pragma once

#include "base/error.h"
#include "sql/connection.h"

// Claude Code writes its own notices as assistant messages of the placeholder model "<synthetic>". They are no replies.

namespace zarvick {

/// Takes the placeholder out of the Claude sessions' models, and recomputes every last assistant text that is really
/// the text of a notice marker.
Result<void> scrub_claude_synthetic_values(sql::Connection& store);

/// The one-time repair of an older store: folds every request's usage and turns placeholder messages into markers.
Result<void> repair_claude_assistant_rows(sql::Connection& store);

}  // namespace zarvick
