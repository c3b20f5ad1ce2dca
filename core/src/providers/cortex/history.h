#pragma once

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"

// Cortex has kept a conversation's history in three forms: an array in the metadata document, a sidecar of one message
// a line, and a "flat" sidecar of one content block a line. All three are read into the same canonical records, which a
// capture's fingerprint covers:
//
//     {"type": "user" | "assistant" | "control", "uuid", "timestamp", "timestamp_origin", "native_role",
//      "message": {"role", "content", "model"}, "sessionId", "cwd", "title"}

namespace zarvick::cortex {

/// The canonical records. Each has a valid time, its own or an inferred one, and an id that no other has.
/// `sidecar` is the whole sidecar or a window of its lines, absent when the conversation has none. An unterminated last
/// line is not read.
Result<json::Array> parse_history(const json::Value& metadata, TextView sidecar);

}  // namespace zarvick::cortex
