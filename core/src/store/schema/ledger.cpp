/*
 * Keeps a table of step names in the store, so that a step passed to `migrate_once` runs only
 * while its name is absent. The ledger table has to exist before a name is recorded, since only
 * the lookup copes without it.
 */
#include "store/schema/ledger.h"

#include "sql/probe.h"

namespace zarvick {

Result<void> create_migration_ledger(sql::Connection& store) {
  return store.execute_script("CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY)");
}

Result<bool> has_schema_migrations(sql::Connection& store, MigrationNames names) {
  if (!TRY(sql::table_exists(store, "schema_migrations"))) return false;
  for (const auto name : names) {
    if (!TRY(store.has_row("SELECT 1 FROM schema_migrations WHERE name = ?", name))) return false;
  }
  return true;
}

Result<void> record_schema_migrations(sql::Connection& store, MigrationNames names) {
  for (const auto name : names) TRY(store.execute("INSERT OR IGNORE INTO schema_migrations (name) VALUES (?)", name));
  return {};
}

Result<void> migrate_once(sql::Connection& store, std::string_view name, Result<void> (*step)(sql::Connection&)) {
  if (TRY(has_schema_migrations(store, {name}))) return {};
  // A failing step returns here, before its name is recorded, so the next call tries it again.
  TRY(step(store));
  return record_schema_migrations(store, {name});
}

}  // namespace zarvick
