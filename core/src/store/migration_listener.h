#pragma once

#include <functional>
#include <string_view>

#include "base/record.h"
#include "base/text.h"
#include "sql/connection.h"

namespace zarvick {

enum class StoreMigrationPhase { Started, Finished, Failed };
ENUM_NAMES(StoreMigrationPhase, "started", "finished", "failed")

/// Hears the migrations of stores that already held data, on whichever thread migrates. The path is the store's as
/// SQLite resolved it, and is good for the length of the call.
using StoreMigrationListener = std::function<void(StoreMigrationPhase phase, TextView path)>;

/// Installs the process's one listener, which is never destroyed. False, and nothing changes, when there is one.
bool install_store_migration_listener(StoreMigrationListener listener);

/// Calls the listener, if there is one.
void notify_store_migration(const sql::Connection& store, StoreMigrationPhase phase);

}  // namespace zarvick
