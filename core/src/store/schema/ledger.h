#pragma once

#include <initializer_list>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// `schema_migrations` names the one-time steps that a store has been through. A name is recorded in the transaction
// that ran its step, and never removed.

namespace zarvick {

using MigrationNames = std::initializer_list<std::string_view>;

Result<void> create_migration_ledger(sql::Connection& store);

/// Whether all the names are recorded; false for a store without a ledger.
Result<bool> has_schema_migrations(sql::Connection& store, MigrationNames names);

Result<void> record_schema_migrations(sql::Connection& store, MigrationNames names);

/// Runs `step` and records `name`, unless the name is recorded already.
Result<void> migrate_once(sql::Connection& store, std::string_view name, Result<void> (*step)(sql::Connection&));

}  // namespace zarvick
