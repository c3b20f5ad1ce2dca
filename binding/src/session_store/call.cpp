// sessionStoreCall: seven operations on the store, with JSON text in both directions.

#include "session_store/call.h"

#include <vector>

#include "base/text.h"
#include "functions.h"
#include "providers/registry.h"
#include "source/table.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

// Takes the name of an operation and its arguments as JSON text, and passes them to the function
// that answers. The two change feed operations are matched first and get the raw text, because
// they parse argument records of their own. The others share `CallArgs`, whose source is checked
// against the registry before the name is looked up in the table. The helpers that open a store
// and place a parse error serve the operations too.
struct ReadOperation {
  std::string_view name;
  CodedResult<std::string> (*call)(const CallArgs& arguments);
};

constexpr ReadOperation READ_OPERATIONS[] = {
    {"markers", session_markers_call},
    {"requests", session_requests_call},
    {"usage_summary", session_usage_summary_call},
    {"user_turns", session_user_turns_call},
    {"capabilities", session_capabilities_call},
};

CodedResult<void> check_source(std::string_view source) {
  TRY(check_identifier_argument(source, "source"));
  if (find_source_descriptor(builtin_sources(), source)) return {};
  return invalid_argument("source must be one of {} (got '{}')", join(source_ids(builtin_sources()), ", "), source);
}

CodedResult<std::string> session_store_dispatch(const std::string& operation, const std::string& arguments_json) {
  if (operation == "changes") return changes_call(arguments_json);
  if (operation == "commit_changes") return commit_changes_call(arguments_json);

  const auto arguments = parse_arguments<CallArgs>(arguments_json);
  if (!arguments) return invalid_argument("invalid session_store_call arguments: {}", arguments.error());
  // Comes before the lookup, so an unknown operation with a bad source is reported as a bad
  // source.
  TRY(check_source(arguments->source));

  // Gathered only for the error below: the list is complete once the loop has found no match.
  std::vector<std::string_view> names;
  for (const auto& [name, call] : READ_OPERATIONS) {
    if (name == operation) return call(*arguments);
    names.push_back(name);
  }
  return invalid_argument("unknown session_store_call op '{}' (expected one of {}, changes, commit_changes)", operation,
                          join(names, ", "));
}

}  // namespace

Error located_at_end(const Error& error, std::string_view text) {
  const auto lines = split(trim_end(text), "\n");
  return Error(fmt::format("{} at line {} column {}", error, lines.size(), lines.back().size()));
}

CodedResult<SessionStore> open_session_store(std::string_view path, SessionStore::Mode mode) {
  auto store = open_store_for_session_call(path, mode);
  // Only a stale schema earns the second try, so a caller that asked for read-only may get a
  // writable store.
  if (!store && store.error().code == NativeErrorCode::DatabaseStaleSchema) {
    store = open_store_for_session_call(path, SessionStore::Mode::Writable);
  }
  if (store) return store;
  const auto& [code, message] = store.error();
  // Every failure takes one code here, so the code it had is kept as a name in the message.
  return fail(database_open_failed_js_error(path, fmt::format("{}: {}", name_of(code), message)));
}

void add_session_store_functions(Exports& exports) { exports.add_async("sessionStoreCall", session_store_dispatch); }

}  // namespace zarvick::binding
