#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/kit/write/history.h"
#include "providers/kit/write/session_rows.h"

// Cline may move a message from one session to another, and the prompt's history row must follow it. The events cannot
// show where a prompt is once their texts are projections, so each prompt leaves a marker with its digest.

namespace zarvick::cline {

/// Adds a prompt, as it is stored, and its "prompt_support" marker.
void add_supported_prompt(kit::SessionRows& rows, std::string_view message_id, int64_t time_ms,
                          std::string_view prompt);

/// Gives each history row that is not kept to a session whose marker supports it, this session first, and leaves the
/// others to `kit::reconcile_history_rows`. Rows that remote evidence manages stay as they are.
Result<void> reconcile_history(sql::Connection& store, SessionKey session, const RowKeys& kept);

}  // namespace zarvick::cline
