#include "sql/file_header.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/file.h"
#include "sql/connection.h"

namespace zarvick::sql {
namespace {

constexpr char MAGIC[] = "SQLite format 3";
/// The file format's read version, at this offset, is 2 for a database in WAL mode.
constexpr size_t READ_VERSION_OFFSET = 18;
using Header = std::array<char, 20>;

/// Through SQLite's own file, which it opens without reading.
std::optional<Header> read_header(std::string_view path) {
  if (!is_regular_file(path)) return std::nullopt;
  const auto connection = Connection::open(path);
  if (!connection) return std::nullopt;

  sqlite3_file* file = nullptr;
  sqlite3_file_control(connection->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
  Header head;
  if (!file || !file->pMethods || file->pMethods->xRead(file, head.data(), head.size(), 0) != SQLITE_OK) {
    return std::nullopt;
  }
  if (std::memcmp(head.data(), MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  return head;
}

}  // namespace

bool has_database_header(std::string_view path) { return read_header(path).has_value(); }

bool has_write_ahead_log_header(std::string_view path) {
  const auto head = read_header(path);
  return head && (*head)[READ_VERSION_OFFSET] == 2;
}

}  // namespace zarvick::sql
