#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/kit/write/session_rows.h"
#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

/// Adds the rows of one window: a marker with its metadata, events for the blocks of its messages on any branch, a
/// marker for every other entry, and its real prompts. Widens the summary's activity and sets its last assistant text.
/// `call_id_suffix` ends the ids of the tool calls, which models reuse from one window to the next.
Result<void> normalize_transcript(const Session& window, std::string_view call_id_suffix, kit::SessionRows& rows,
                                  kit::SessionSummary& summary);

/// Of the marker with the metadata of this window.
std::string session_marker_uid(std::string_view native_id);

}  // namespace zarvick::openclaw
