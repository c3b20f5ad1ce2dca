// getSessionUsage and getSessionRequestsPage.

#include "checks.h"
#include "functions.h"
#include "page_options.h"
#include "providers/registry.h"
#include "session_usage/requests_page.h"
#include "session_usage/summary.h"
#include "store/schema/currency.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

struct SessionUsageOptions {
  std::optional<std::string> db_path;

  RECORD_FIELDS(db_path)
};

// Has just the fields of EventCursor, but as a type of its own it gives PageOptions a separate
// instantiation.
struct RequestCursor : EventCursor {};
struct RequestPageOptions : PageOptions<RequestCursor> {};

CodedResult<SessionUsageSummary> get_session_usage(const std::string& source, const std::string& session_id,
                                                   const SessionUsageOptions& options) {
  const SessionKey session(source, session_id);
  // Checked before the store is touched, so a bad source or session id fails without opening
  // anything.
  TRY(check_session_arguments(session));
  // Captures locals by reference, so it may run only while this function is still on the stack.
  const auto read = [&](sql::Connection& store) { return session_usage_summary(store, builtin_sources(), session); };
  // The last argument is an otherwise empty summary that still names the session asked for.
  return read_store(options.db_path, events_reader_schema_current, read,
                    SessionUsageSummary{.source = source, .session_id = session_id});
}

CodedResult<RequestsPage> get_session_requests_page(const std::string& source, const std::string& session_id,
                                                    const RequestPageOptions& options) {
  const SessionKey session(source, session_id);
  TRY(check_session_arguments(session));
  // The limit is settled out here, so the closure below gets a plain number and a refused limit
  // ends the call before the store is read.
  const int64_t limit = TRY(check_page_limit(options.limit, SESSION_PAGE_LIMIT));
  const auto read = [&](sql::Connection& store) {
    return session_requests_page(store, builtin_sources(), session, limit, options.after);
  };
  return read_store(options.db_path, events_reader_schema_current, read,
                    RequestsPage{.source = source, .session_id = session_id});
}

}  // namespace

void add_usage_functions(Exports& exports) {
  exports.add_async("getSessionUsage", get_session_usage);
  exports.add_async("getSessionRequestsPage", get_session_requests_page);
}

}  // namespace zarvick::binding
