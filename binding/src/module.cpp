#include <node_api.h>

#include "functions.h"
#include "store/read_pool.h"

namespace zarvick::binding {
namespace {

/// The order of the properties of the module's exports.
constexpr std::string_view EXPORT_ORDER[] = {
    // clang-format off
    "sync", "stats", "recent", "search", "syncLocal", "getSession", "recentPage", "searchPage", "migrateStore",
    "hydrateSession", "linkGitCommit", "getSessionTree", "discoverSessions", "getSessionUsage", "installGitHooks",
    "onStoreMigration", "nativeBuildProfile", "listSessionCatalog", "nativeContractVersion", "getSessionEventsPage",
    "getSessionChildrenPage", "getSessionRelationships", "getSessionRequestsPage", "listSessionCatalogPage",
    "getSessionFileEditsPage", "getSessionToolCallsPage", "getSessionUserTurnsPage", "historyExport",
    "applySourceEvidence", "getSourceObservation", "applySourceObservations", "sessionStoreCall",
    // clang-format on
};

Exports all_functions() {
  Exports exports;
  add_store_functions(exports);
  add_history_functions(exports);
  add_session_page_functions(exports);
  add_usage_functions(exports);
  add_relationship_functions(exports);
  add_sync_functions(exports);
  add_git_functions(exports);
  add_catalog_functions(exports);
  add_hydrate_functions(exports);
  add_source_functions(exports);
  add_session_store_functions(exports);
  add_export_functions(exports);
  return exports;
}

/// Idle read connections keep their store's files open; a host that tears down lets them go.
void close_idle_connections(void*) { zarvick::close_idle_read_connections(); }

}  // namespace
}  // namespace zarvick::binding

// Node calls this once for each environment: the main thread's and every worker's.
NAPI_MODULE_INIT() {
  using namespace zarvick::binding;
  if (const auto watched = watch_environment_end(env); !watched) throw_error(env, watched.error());
  if (const auto installed = all_functions().install(env, exports, EXPORT_ORDER); !installed) {
    throw_error(env, installed.error());
  }
  napi_add_env_cleanup_hook(env, close_idle_connections, nullptr);
  return exports;
}
