/*
 * Keeps the process's listener in an atomic pointer that leaves null at most once, so a notifying
 * thread can call what it loaded without a lock.
 */
#include "store/migration_listener.h"

#include <atomic>

#include "base/text.h"

namespace zarvick {
namespace {

// Never freed: a worker may still be migrating while the process exits.
std::atomic<const StoreMigrationListener*> installed_listener = nullptr;

}  // namespace

bool install_store_migration_listener(StoreMigrationListener listener) {
  const auto* candidate = new StoreMigrationListener(std::move(listener));
  const StoreMigrationListener* none = nullptr;
  // Succeeds only against null, so one of several racing installs wins; a losing candidate was
  // never published and can be deleted.
  if (installed_listener.compare_exchange_strong(none, candidate)) return true;
  delete candidate;
  return false;
}

void notify_store_migration(const sql::Connection& store, StoreMigrationPhase phase) {
  const auto* listener = installed_listener.load();
  if (!listener) return;
  const std::string_view path = store.file_path();
  (*listener)(phase, is_valid_utf8(path) ? TextView(path) : std::nullopt);
}

}  // namespace zarvick
