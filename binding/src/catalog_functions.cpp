// discoverSessions, listSessionCatalog and listSessionCatalogPage.

#include <iterator>

#include "checks.h"
#include "discover/catalog.h"
#include "discover/request.h"
#include "functions.h"
#include "providers/registry.h"
#include "store/schema/currency.h"
#include "store_access.h"

namespace zarvick::binding {

// This specialization must be declared before the first use that would instantiate the primary
// template for DiscoveryDiagnostic, so it stands ahead of the answer types.
template <>
inline constexpr ObjectForm OBJECT_FORM<DiscoveryDiagnostic> = {.hidden = "connector_id, connector_instance, location"};

namespace {

using Texts = std::vector<std::string>;

/// JavaScript has the project key further down than the JSON text does.
struct CatalogEntry : CatalogSession {
  // Takes the session by value and moves it into the base, so a caller that passes an rvalue
  // copies none of its strings. It is explicit, which the range constructor in entries_of still
  // accepts.
  explicit CatalogEntry(CatalogSession session) : CatalogSession(std::move(session)) {}

  RECORD_FIELDS(source, session_id, cwd, git_branch, first_activity_ms, last_activity_ms, first_prompt,
                last_assistant_text, title, session_kind, agent_name, models, originator, agent_version, repo_url,
                initial_commit, workspace_roots, raw_path, source_stamp, discovery_state, project_key,
                project_key_method, locations, from_cache)
};

// Consumes its argument: the move iterators make the vector's range constructor build each entry
// from a moved session, in the same order. An empty list gives an empty list.
std::vector<CatalogEntry> entries_of(std::vector<CatalogSession> sessions) {
  return {std::move_iterator(sessions.begin()), std::move_iterator(sessions.end())};
}

// --- Discovery ---

struct DiscoverOptions {
  std::optional<Texts> source_connectors;
  std::optional<std::string> scope;
  std::optional<std::string> db_path;
  std::optional<Texts> sources;
  // Handed on as given, absent included, with no bound check here; the listing functions pass
  // theirs through check_page_limit.
  std::optional<uint32_t> limit;
  std::optional<bool> skip_protected_folder_identity;

  RECORD_FIELDS(source_connectors, scope, db_path, sources, limit, skip_protected_folder_identity)
};

// The base comes first when this is initialized with braces, so answer_of writes the summary
// before the source name.
struct DiscoveryProviderSummary : ProviderSummary {
  std::string source;

  RECORD_FIELDS(source, candidates, discovered, skipped_unchanged, failed)
};

struct DiscoveryAnswer : DiscoverySummary {
  std::vector<CatalogEntry> sessions;
  /// A list, in place of the summary's map.
  std::vector<DiscoveryProviderSummary> providers;

  RECORD_FIELDS(contract_version, scope, locations_run, sessions, discovered, skipped_unchanged, providers,
                exempt_sources, diagnostics, counters)
};

// The provider list is copied out while the map is still intact, because the return moves the
// whole summary into the answer's base. The braces there fill the base first, then sessions, then
// providers. The answer's own providers member hides the map of the same name that it inherits.
DiscoveryAnswer answer_of(DiscoveryReport report) {
  std::vector<DiscoveryProviderSummary> providers;
  for (const auto& [source, summary] : report.summary.providers) providers.push_back({summary, source});
  return {std::move(report.summary), entries_of(std::move(report.sessions)), std::move(providers)};
}

// The checks run in the order scope, connectors, remote refusal, database path, and the first that
// fails decides the error. A call with both a misspelt scope and a bad connector therefore reports
// the scope.
CodedResult<DiscoveryAnswer> discover_sessions(DiscoverOptions options) {
  const DiscoveryScope scope = TRY(parse_scope_option(options.scope));
  // This moves the source list out of the options, so the remote check below must read
  // request.sources; options.sources no longer holds the names.
  const DiscoveryRequest request{
      .limit = options.limit,
      .sources = std::move(options.sources).value_or(Texts()),
      .skip_protected_folder_identity = options.skip_protected_folder_identity.value_or(false),
      .scope = scope};
  const Texts selection = TRY(invalid_argument_from_error(std::move(options.source_connectors)));
  TRY(unsupported_operation_js_error(request.scope, "discovery", request.sources));
  // A path that cannot be resolved returns from here with its own code, before discovery starts.
  // Only a failure of the run itself is given DiscoveryFailed on the next line.
  auto report = run_discover_sessions(builtin_sources(), TRY(database_path(options.db_path)), request, selection);
  return answer_of(TRY(with_code(NativeErrorCode::DiscoveryFailed, std::move(report))));
}

// --- The catalog ---

struct ListCatalogOptions {
  std::optional<std::string> scope;
  std::optional<std::string> db_path;
  std::optional<Texts> sources;
  std::optional<int64_t> limit;
  std::optional<int64_t> before_ms;
  std::optional<CatalogCursor> after;
  std::optional<std::string> project_key;

  RECORD_FIELDS(scope, db_path, sources, limit, before_ms, after, project_key)
};

struct CatalogAnswer {
  uint32_t contract_version = DISCOVERY_CONTRACT_VERSION;
  DiscoveryScope scope = DiscoveryScope::Local;
  std::vector<CatalogEntry> sessions;
  std::optional<CatalogCursor> next_cursor;

  RECORD_FIELDS(contract_version, scope, sessions, next_cursor)
};

// Checks the limit before the scope, then reads one page. An absent limit takes the default, while
// 0, a negative number or one above MAX_PAGE_SIZE is refused rather than clamped.
CodedResult<CatalogAnswer> list_session_catalog_page(ListCatalogOptions options) {
  const int64_t limit = TRY(check_page_limit(options.limit, DEFAULT_CATALOG_LIMIT));
  const DiscoveryScope scope = TRY(parse_scope_option(options.scope));
  const CatalogRequest request{.limit = limit,
                               .before_ms = options.before_ms,
                               .after = std::move(options.after),
                               .sources = std::move(options.sources).value_or(Texts()),
                               .project_key = std::move(options.project_key),
                               .scope = scope};
  // The request is captured by reference, so this lambda must not be kept beyond this call.
  const auto list = [&](sql::Connection& store) { return list_session_catalog_rows(store, request); };
  auto page = TRY(read_store(options.db_path, catalog_reader_schema_current, list));
  // The contract version is not named here and so keeps its default from CatalogAnswer. The scope
  // is the parsed one, so a call that gave none is answered with local.
  return CatalogAnswer{
      .scope = scope, .sessions = entries_of(std::move(page.sessions)), .next_cursor = std::move(page.next_cursor)};
}

// Applies the same checks and query as the page function but keeps only the sessions. The cursor
// is dropped, so a caller that wants to continue past the limit needs listSessionCatalogPage.
CodedResult<std::vector<CatalogEntry>> list_session_catalog(ListCatalogOptions options) {
  return TRY(list_session_catalog_page(std::move(options))).sessions;
}

}  // namespace

// The order of these calls does not decide the order on the module, since Exports::install sorts
// by a list of its own.
void add_catalog_functions(Exports& exports) {
  exports.add_async("discoverSessions", discover_sessions);
  exports.add_async("listSessionCatalog", list_session_catalog);
  exports.add_async("listSessionCatalogPage", list_session_catalog_page);
}

}  // namespace zarvick::binding
