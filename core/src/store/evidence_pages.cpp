/*
 * Pages through one session's evidence by keyset: each page continues after the time and id in the
 * cursor, not at an offset. Markers, tool calls and file edits may lack a time, so they share one
 * query builder that puts untimed rows last. Events always have a time and get a simpler query.
 * `read_page` then runs either query with the limit.
 */
#include "store/evidence_pages.h"

#include "sql/query.h"

namespace zarvick {
namespace {

/// The conditions and orders spell out `ts_ms IS NULL` as the page indexes do, so that those serve them.
sql::Query keyset_page_sql(std::string_view columns, std::string_view table, SessionKey session,
                           std::optional<EvidenceCursor> after) {
  sql::Query query(fmt::format("SELECT {} FROM {} WHERE source = ? AND session_id = ?", columns, table), session.source,
                   session.session_id);
  // A cursor without a time is already past the timed rows, so only untimed ones with a higher id
  // remain: after (NULL, 7) comes untimed id 8.
  if (after && !after->ts_ms) {
    return query.add(" AND (ts_ms IS NULL) = 1 AND ts_ms IS NULL AND id > ? ORDER BY id", after->id);
  }
  // After (100, 5) come (100, 6), (101, 2) and (NULL, 1). Comparing a NULL time yields NULL, so
  // without the first arm the untimed rows would never be reached.
  if (after) query.add(" AND (ts_ms IS NULL OR (ts_ms, id) > (?, ?))", after->ts_ms, after->id);
  // SQLite sorts NULL first by default; the leading key, 0 for timed rows and 1 for untimed, puts
  // them last.
  return query.add(" ORDER BY ts_ms IS NULL, ts_ms, id");
}

template <class Row>
Result<Page<Row>> evidence_page(sql::Connection& store, std::string_view table, SessionKey session, int64_t limit,
                                std::optional<EvidenceCursor> after) {
  return read_page<Row>(store, keyset_page_sql(Row::FIELD_NAMES, table, session, after), limit);
}

}  // namespace

Result<Page<SessionEventRecord>> session_events_page(sql::Connection& store, std::string_view session_id,
                                                     TextView source, int64_t limit, std::optional<EventCursor> after) {
  sql::Query query(fmt::format("SELECT {} FROM session_events WHERE session_id = ?", SESSION_EVENT_COLUMNS),
                   session_id);
  query.add_if(" AND source = ?", source);
  // The compared pair must match the ORDER BY below, or pages would skip or repeat rows. The id
  // settles equal times.
  if (after) query.add(" AND (ts_ms, id) > (?, ?)", after->ts_ms, after->id);
  return read_page<SessionEventRecord>(store, query.add(" ORDER BY ts_ms, id"), limit);
}

Result<Page<SessionMarkerRecord>> session_markers_page(sql::Connection& store, SessionKey session, int64_t limit,
                                                       std::optional<EvidenceCursor> after) {
  return evidence_page<SessionMarkerRecord>(store, "session_markers", session, limit, after);
}

Result<Page<ToolCallRecord>> tool_calls_page(sql::Connection& store, SessionKey session, int64_t limit,
                                             std::optional<EvidenceCursor> after) {
  return evidence_page<ToolCallRecord>(store, "tool_calls", session, limit, after);
}

Result<Page<FileEditRecord>> file_edits_page(sql::Connection& store, SessionKey session, int64_t limit,
                                             std::optional<EvidenceCursor> after) {
  return evidence_page<FileEditRecord>(store, "file_edits", session, limit, after);
}

}  // namespace zarvick
