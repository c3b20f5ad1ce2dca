#pragma once

#include "base/error.h"
#include "json/value.h"

namespace zarvick {

/// Checks that columns of the right types also make a well-formed event: a known role and kind, a control kind only on
/// a user's text, and the facts of a tool result only on one.
Result<void> validate_session_event_payload(const json::Object& payload);

}  // namespace zarvick
