#pragma once

#include <string_view>

namespace zarvick::sql {

/// Whether the path is a regular file that begins as SQLite databases do. It takes no lock, creates no file and,
/// unlike reading the file by hand, leaves the locks of this process's other connections in place.
bool has_database_header(std::string_view path);

}  // namespace zarvick::sql
