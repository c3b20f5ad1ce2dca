// migrateStore, onStoreMigration, and what the module says about itself.

#include <memory>

#include "base/text.h"
#include "frame/channel.h"
#include "functions.h"
#include "store/migration_listener.h"
#include "store_access.h"

namespace zarvick::binding {
namespace {

CodedResult<void> migrate_store(const std::optional<std::string>& db_path) {
  // Opening for writing is the whole of the work: what it yields is dropped, and just a failure
  // reaches the caller.
  TRY(open_for_writing(TRY(database_path(db_path))));
  return {};
}

void call_listener(napi_env env, JsFunction listener, StoreMigrationPhase phase,
                   const std::optional<std::string>& path) {
  Writer writer(env);
  const napi_value arguments[] = {writer.write(phase), writer.write(path)};
  const auto receiver = writer.finish(writer.write(std::monostate()));
  if (!receiver) return;
  napi_call_function(env, *receiver, listener.value, std::size(arguments), arguments, nullptr);

  // Left pending, what the listener threw would only earn a warning.
  bool threw = false;
  napi_value exception = nullptr;
  // The status of the call above is not looked at; a pending exception is what tells that the
  // listener threw. Handing it to Node as a fatal exception raises it as an uncaught one.
  napi_is_exception_pending(env, &threw);
  if (threw && napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_fatal_exception(env, exception);
}

/// Runs on the migrating thread, which never waits for the listener.
void notify_migration_listener(const Channel& channel, StoreMigrationPhase phase, TextView path) {
  // The closure owns its copy of the path, because the view need not outlive this call while the
  // listener runs later on the JavaScript thread.
  channel.post(
      [phase, path = owned(path)](napi_env env, JsFunction listener) { call_listener(env, listener, phase, path); });
}

HostResult<bool> on_store_migration(napi_env env, JsFunction listener) {
  // The installed closure shares ownership of the channel, so the channel lives on after this call
  // for as long as that closure is kept.
  const auto channel = std::make_shared<Channel>(TRY(Channel::open(env, Channel::EventLoop::LetEnd, listener)));
  return install_store_migration_listener(
      [channel](StoreMigrationPhase phase, TextView path) { notify_migration_listener(*channel, phase, path); });
}

HostResult<std::string_view> native_build_profile(napi_env) { return "release"; }

HostResult<uint32_t> native_contract_version(napi_env) { return 29; }

}  // namespace

void add_store_functions(Exports& exports) {
  exports.add_async("migrateStore", migrate_store);
  exports.add_sync("onStoreMigration", on_store_migration);
  exports.add_sync("nativeBuildProfile", native_build_profile);
  exports.add_sync("nativeContractVersion", native_contract_version);
}

}  // namespace zarvick::binding
