#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>

namespace zarvick::sql {

/// A file by its device and inode number.
struct OpenedFile {
  uint64_t device = 0;
  uint64_t inode = 0;

  bool operator==(const OpenedFile&) const = default;
};

/// Makes SQLite open its files through a file system of our own, as the default for every connection opened after
/// it: the system's, except that a temporary file takes a write of any length, and a log keeps which file it was as it
/// was opened. Idempotent; Connection::open calls it.
void install_file_system();

/// Which file the log that SQLite opened as `log` was as it was opened; absent where that is not known.
std::optional<OpenedFile> opened_log(sqlite3_file* log);

}  // namespace zarvick::sql
