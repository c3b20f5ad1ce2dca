#include "sql/file_header.h"

#include <sqlite3.h>

#include <cstring>

#include "base/file.h"
#include "sql/connection.h"

namespace zarvick::sql {

bool has_database_header(std::string_view path) {
  static constexpr char HEADER[] = "SQLite format 3";
  if (!is_regular_file(path)) return false;
  const auto connection = Connection::open(path);
  if (!connection) return false;

  sqlite3_file* file = nullptr;
  sqlite3_file_control(connection->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
  char head[sizeof HEADER];
  return file && file->pMethods && file->pMethods->xRead(file, head, sizeof head, 0) == SQLITE_OK &&
         std::memcmp(head, HEADER, sizeof head) == 0;
}

}  // namespace zarvick::sql
