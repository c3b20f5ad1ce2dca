#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/evidence_rows.h"
#include "store/page.h"
#include "store/session_identity.h"

// One session's evidence by time and then id, a page at a time. `limit` is clamped by `page_size`.

namespace zarvick {

/// Without `source`, the events of every source that uses the session id.
Result<Page<SessionEventRecord>> session_events_page(sql::Connection& store, std::string_view session_id,
                                                     TextView source, int64_t limit, std::optional<EventCursor> after);

Result<Page<SessionMarkerRecord>> session_markers_page(sql::Connection& store, SessionKey session, int64_t limit,
                                                       std::optional<EvidenceCursor> after);

Result<Page<ToolCallRecord>> tool_calls_page(sql::Connection& store, SessionKey session, int64_t limit,
                                             std::optional<EvidenceCursor> after);

Result<Page<FileEditRecord>> file_edits_page(sql::Connection& store, SessionKey session, int64_t limit,
                                             std::optional<EvidenceCursor> after);

}  // namespace zarvick
