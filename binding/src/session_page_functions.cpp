// The pages of one session's events, tool calls, file edits and user turns.

#include "checks.h"
#include "functions.h"
#include "page_options.h"
#include "store/evidence_pages.h"
#include "store/schema/currency.h"
#include "store/user_turns.h"
#include "store_access.h"

namespace zarvick::binding {

// Serves four asynchronous calls that each answer one page of a session's records, with a cursor
// that the caller passes back as `after` for the following page. Each call checks its limit, and
// three of them the session's identity, before `read_store` resolves the path, opens a connection
// under a reader profile and runs the page query on it. The rows are then moved into an answer
// record, except for user turns, whose query builds the whole answer itself. A store that is
// absent gives an empty page instead of an error.
template <>
inline constexpr ObjectForm OBJECT_FORM<SessionEventRecord> = {.hidden = "provider_message_id, request_span, raw_kind",
                                                               .flags = "payload_truncated, is_sidechain, is_meta"};
template <>
inline constexpr ObjectForm OBJECT_FORM<ToolCallRecord> = {.flags = "is_error"};
template <>
inline constexpr ObjectForm OBJECT_FORM<FileEditRecord> = {.flags = "user_modified"};

namespace {

// `source` is an option here, where the other three calls take it as an argument of its own.
struct EventsPageOptions {
  std::optional<std::string> db_path;
  std::optional<std::string> source;
  std::optional<int64_t> limit;
  std::optional<EventCursor> after;

  RECORD_FIELDS(db_path, source, limit, after)
};

struct EvidencePageOptions : PageOptions<EvidenceCursor> {};
struct UserTurnsPageOptions : PageOptions<EventCursor> {};

struct EventsPage {
  std::vector<SessionEventRecord> events;
  std::optional<EventCursor> next_cursor;

  RECORD_FIELDS(events, next_cursor)
};

struct ToolCallsPage {
  uint32_t contract_version;
  std::string source;
  std::string session_id;
  std::vector<ToolCallRecord> tool_calls;
  std::optional<EvidenceCursor> next_cursor;

  RECORD_FIELDS(contract_version, source, session_id, tool_calls, next_cursor)
};

struct FileEditsPage {
  uint32_t contract_version;
  std::string source;
  std::string session_id;
  std::vector<FileEditRecord> file_edits;
  std::optional<EvidenceCursor> next_cursor;

  RECORD_FIELDS(contract_version, source, session_id, file_edits, next_cursor)
};

// An absent `source` reaches the query as it is. Without a store `page` is the default one, so the
// answer has no events.
CodedResult<EventsPage> get_session_events_page(const std::string& session_id, const EventsPageOptions& options) {
  const int64_t limit = TRY(check_page_limit(options.limit, SESSION_PAGE_LIMIT));
  auto page = TRY(read_store(options.db_path, events_reader_schema_current, [&](sql::Connection& store) {
    return session_events_page(store, session_id, options.source, limit, options.after);
  }));
  return EventsPage{std::move(page.rows), page.next_cursor};
}

/// Answers the rows of `READ_PAGE`, one of store/evidence_pages.h, as an `Answer`.
template <class Answer, auto READ_PAGE>
CodedResult<Answer> get_evidence_page(const std::string& source, const std::string& session_id,
                                      const EvidencePageOptions& options) {
  // Runs before the store is looked for, so bad arguments fail even where no database exists.
  TRY(check_session_arguments({source, session_id}));
  const int64_t limit = TRY(check_page_limit(options.limit, SESSION_PAGE_LIMIT));
  auto page = TRY(read_store(options.db_path, evidence_reader_schema_current, [&](sql::Connection& store) {
    return READ_PAGE(store, {source, session_id}, limit, options.after);
  }));
  // Built after the read, so the version, source and session id are filled in even when `page` is
  // the default of an absent store. The values go by position: swapping the two strings would
  // still compile.
  return Answer{EVIDENCE_PAGE_CONTRACT_VERSION, source, session_id, std::move(page.rows), page.next_cursor};
}

CodedResult<UserTurnsPage> get_session_user_turns_page(const std::string& source, const std::string& session_id,
                                                       const UserTurnsPageOptions& options) {
  const SessionKey session(source, session_id);
  TRY(check_session_arguments(session));
  const int64_t limit = TRY(check_page_limit(options.limit, SESSION_PAGE_LIMIT));
  const auto read = [&](sql::Connection& store) { return user_turns_page(store, session, limit, options.after); };
  // The fallback is spelled out because this query answers a complete `UserTurnsPage`. The default
  // `without_store` would leave `source` and `session_id` empty.
  return read_store(options.db_path, user_turn_reader_schema_current, read,
                    UserTurnsPage{.source = source, .session_id = session_id});
}

}  // namespace

void add_session_page_functions(Exports& exports) {
  exports.add_async("getSessionEventsPage", get_session_events_page);
  // The answer type and the page function must belong together, since the rows of the one are
  // moved into the record vector of the other.
  exports.add_async("getSessionToolCallsPage", get_evidence_page<ToolCallsPage, tool_calls_page>);
  exports.add_async("getSessionFileEditsPage", get_evidence_page<FileEditsPage, file_edits_page>);
  exports.add_async("getSessionUserTurnsPage", get_session_user_turns_page);
}

}  // namespace zarvick::binding
