#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvick {

/// One line on why the database may have been locked: whether it can be written now and, if not, who has it open.
/// It can take a few seconds and may run `lsof` and `ps`, but it never writes or creates the database.
std::string contention_diagnostics(std::string_view database_path);

/// The database that a failure concerns: an assistant's own when the error says so, otherwise the store.
std::string contended_database(const Error& error, std::string_view store_path);

/// Wraps an error that came of a busy or locked database in its `contention_diagnostics`; others pass unchanged.
Error diagnose_lock_contention(std::string_view store_path, Error error);

}  // namespace zarvick
