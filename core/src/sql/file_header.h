#pragma once

#include <string_view>

namespace zarvick::sql {

// These take no lock, create no file and, unlike reading the file by hand, leave the locks of this process's other
// connections in place.

/// Whether the path is a regular file that begins as SQLite databases do.
bool has_database_header(std::string_view path);

/// Whether it is such a file, and its header says that it is read through a write-ahead log.
bool has_write_ahead_log_header(std::string_view path);

}  // namespace zarvick::sql
