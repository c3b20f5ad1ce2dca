// sync and syncLocal.

#include "base/text.h"
#include "checks.h"
#include "functions.h"
#include "providers/registry.h"
#include "store_access.h"
#include "sweep/sync.h"

namespace zarvick::binding {
namespace {

struct SyncOptions {
  std::optional<std::vector<std::string>> source_connectors;
  std::optional<std::string> db_path;
  std::optional<std::string> scope;

  RECORD_FIELDS(source_connectors, db_path, scope)
};

struct SyncSummary {
  std::string database_path;
  bool completed = false;
  DiscoveryScope scope = DiscoveryScope::Local;

  RECORD_FIELDS(database_path, completed, scope)
};

CodedResult<SyncSummary> run_sync_call(SyncOptions options) {
  // The options are checked before the path is resolved and the sync begins, so bad ones fail
  // without any work on the store.
  const auto scope = TRY(parse_scope_option(options.scope));
  TRY(invalid_argument_from_error(std::move(options.source_connectors)));
  TRY(unsupported_operation_js_error(scope, "sync"));
  const std::string path = TRY(database_path(options.db_path));
  // A core error becomes SYNC_FAILED whatever its text begins with. Finding the store locked is no
  // error: it yields a summary with completed false.
  const auto outcome = TRY(with_code(NativeErrorCode::SyncFailed, run_sync_blocking(builtin_sources(), path, scope)));
  return SyncSummary{.database_path = utf8_lossy(path), .completed = outcome != SyncOutcome::Locked, .scope = scope};
}

CodedResult<void> sync_local() {
  // Empty options leave the connectors, the path and the scope to their defaults. The summary is
  // dropped, so a locked store ends as a success here too.
  TRY(run_sync_call({}));
  return {};
}

}  // namespace

void add_sync_functions(Exports& exports) {
  exports.add_async("sync", run_sync_call);
  exports.add_async("syncLocal", sync_local);
}

}  // namespace zarvick::binding
