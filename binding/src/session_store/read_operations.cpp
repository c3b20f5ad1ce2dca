// The operations of sessionStoreCall that answer about one source or one session.

#include <vector>

#include "base/file.h"
#include "hydrate/result.h"
#include "providers/registry.h"
#include "relationship_graph/edge.h"
#include "session_store/call.h"
#include "session_usage/requests_page.h"
#include "session_usage/summary.h"
#include "source/table.h"
#include "store/evidence_pages.h"
#include "store/user_turns.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

// Answers the five read operations as JSON text with camel case keys. Four of them first turn the
// shared arguments into a checked session, and where they page, a limit and a cursor. They then
// hand a query to `answer_from_store`, which opens the store, runs the query and writes its result
// as text. Without a database file the same path gives an empty answer of the query's own type.
// Capabilities are worked out from the registered sources alone and open no store.
constexpr json::Form ANSWER_FORM{.camel_case = true};

struct MarkersPage {
  uint32_t contract_version = EVIDENCE_PAGE_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  std::vector<SessionMarkerRecord> markers = {};
  std::optional<EvidenceCursor> next_cursor = {};

  RECORD_FIELDS(contract_version, source, session_id, markers, next_cursor)
  static constexpr json::Form JSON_FORM = ANSWER_FORM;
};

struct WireRelationshipCapabilities : RelationshipCapabilities {
  static constexpr json::Form JSON_FORM = ANSWER_FORM;
};

struct SessionCapabilities {
  uint32_t hydration_contract_version = HYDRATION_CONTRACT_VERSION;
  uint32_t relationship_contract_version = RELATIONSHIP_CONTRACT_VERSION;
  std::string source;
  std::vector<EvidenceKind> evidence_kinds;
  std::vector<EvidenceKind> missing_evidence_kinds;
  bool full_coverage;
  WireRelationshipCapabilities relationships;

  RECORD_FIELDS(hydration_contract_version, relationship_contract_version, source, evidence_kinds,
                missing_evidence_kinds, full_coverage, relationships)
  static constexpr json::Form JSON_FORM = ANSWER_FORM;
};

// The session id is optional in `CallArgs` because capabilities are answered without one, so the
// operations that need it must insist on it here.
CodedResult<SessionKey> session_of(const CallArgs& arguments) {
  if (!arguments.session_id) return invalid_argument("sessionId is required");
  TRY(check_identifier_argument(*arguments.session_id, "sessionId"));
  return SessionKey(arguments.source, *arguments.session_id);
}

// The shared cursor may lack its time, which an `EventCursor` cannot. No cursor at all is no
// error: it asks for the first page.
CodedResult<std::optional<EventCursor>> timed_cursor_of(const CallArgs& arguments, std::string_view operation) {
  if (!arguments.after) return std::nullopt;
  if (!arguments.after->ts_ms) return invalid_argument("after.tsMs is required for {}", operation);
  return EventCursor{*arguments.after->ts_ms, arguments.after->id};
}

// `Answer` needs a default constructor and the two identity fields. Whatever else it holds keeps
// its defaults.
template <class Answer>
Answer empty_answer(SessionKey session) {
  Answer answer;
  answer.source = session.source;
  answer.session_id = session.session_id;
  return answer;
}

// The text of `query(connection)`. Without a store it is the empty answer, and nothing is created.
template <class Query, class Answer = typename std::invoke_result_t<Query, sql::Connection&>::value_type>
CodedResult<std::string> answer_from_store(const CallArgs& arguments, SessionKey session, Query query) {
  const std::string path = TRY(database_path(arguments.db_path));
  if (!path_exists(path)) return json::to_text(empty_answer<Answer>(session));
  // The store is declared before the connection and so outlives it, and the text is made while
  // both still exist.
  const auto store = TRY(open_session_store(path, SessionStore::Mode::ReadOnly));
  // Failing to get a connection counts as a failure to open, and only the query's own failure as a
  // failed query, so a caller can tell the two apart by code.
  auto connection = TRY(with_code(NativeErrorCode::DatabaseOpenFailed, store.readers->open_read_connection()));
  return json::to_text(TRY(with_code(NativeErrorCode::DatabaseQueryFailed, query(*connection))));
}

}  // namespace

CodedResult<std::string> session_markers_call(const CallArgs& arguments) {
  const auto session = TRY(session_of(arguments));
  const auto limit = TRY(check_page_limit(arguments.limit, SESSION_PAGE_LIMIT));
  // The return type is spelled out because `answer_from_store` takes the answer's type from the
  // `value_type` of this result, which a plain `MarkersPage` does not have.
  return answer_from_store(arguments, session, [&](sql::Connection& store) -> Result<MarkersPage> {
    // The cursor is passed on as it came, so unlike for user turns and requests its time may be
    // absent.
    auto page = TRY(session_markers_page(store, session, limit, arguments.after));
    auto answer = empty_answer<MarkersPage>(session);
    answer.markers = std::move(page.rows);
    answer.next_cursor = page.next_cursor;
    return answer;
  });
}

CodedResult<std::string> session_user_turns_call(const CallArgs& arguments) {
  const auto session = TRY(session_of(arguments));
  const auto limit = TRY(check_page_limit(arguments.limit, SESSION_PAGE_LIMIT));
  // Checked before the store is opened, so a cursor without a time fails even when there is no
  // database.
  const auto after = TRY(timed_cursor_of(arguments, "user_turns"));
  return answer_from_store(arguments, session,
                           [&](sql::Connection& store) { return user_turns_page(store, session, limit, after); });
}

CodedResult<std::string> session_requests_call(const CallArgs& arguments) {
  const auto session = TRY(session_of(arguments));
  const auto limit = TRY(check_page_limit(arguments.limit, SESSION_PAGE_LIMIT));
  const auto after = TRY(timed_cursor_of(arguments, "requests"));
  return answer_from_store(arguments, session, [&](sql::Connection& store) {
    // The query returns a finished page, so its type also serves as the empty answer.
    return session_requests_page(store, builtin_sources(), session, limit, after);
  });
}

CodedResult<std::string> session_usage_summary_call(const CallArgs& arguments) {
  const auto session = TRY(session_of(arguments));
  return answer_from_store(arguments, session, [&](sql::Connection& store) {
    return session_usage_summary(store, builtin_sources(), session);
  });
}

// Reads nothing but `source`: a path, session id, limit or cursor in the arguments has no effect.
// The source must be a registered one, which the dispatcher checks before it calls.
CodedResult<std::string> session_capabilities_call(const CallArgs& arguments) {
  const auto kinds = connector_evidence_kinds(builtin_sources(), arguments.source);
  // Coverage is full exactly when this list is empty, so the flag and the list in the answer
  // cannot disagree.
  const auto missing = missing_full_kinds(kinds);
  return json::to_text(SessionCapabilities{
      .source = arguments.source,
      .evidence_kinds = kinds,
      .missing_evidence_kinds = missing,
      .full_coverage = missing.empty(),
      .relationships = {source_relationship_capabilities(builtin_sources(), arguments.source)},
  });
}

}  // namespace zarvick::binding
