#pragma once

namespace zarvick::sql {

/// Makes SQLite open its files through a file system of our own, as the default for every connection opened after
/// it: the system's, except that a temporary file takes a write of any length. Idempotent; Connection::open calls it.
void install_file_system();

}  // namespace zarvick::sql
