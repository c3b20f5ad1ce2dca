/*
 * Gives a connection an SQL function that hashes one text argument to a non-negative integer, and
 * fails the statement for numbers, blobs and invalid UTF-8.
 */
#include "sql/fnv_function.h"

#include <sqlite3.h>

#include "base/hash.h"
#include "base/text.h"

namespace zarvick::sql {
namespace {

TextView hashed_text(sqlite3_value* argument) {
  const int type = sqlite3_value_type(argument);
  if (type == SQLITE_NULL) return "";
  if (type != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argument));
  // Measured after the call for the text, which may convert the value to UTF-8 and so change its
  // length.
  const std::string_view text(bytes, static_cast<size_t>(sqlite3_value_bytes(argument)));
  return is_valid_utf8(text) ? TextView(text) : std::nullopt;
}

void zarvick_fnv(sqlite3_context* context, int, sqlite3_value** arguments) {
  const TextView text = hashed_text(arguments[0]);
  if (!text) return sqlite3_result_error(context, "Invalid function parameter type at index 0", -1);
  // Keeps the low 31 bits: a hash of 0x80000001 answers 1.
  sqlite3_result_int64(context, static_cast<int64_t>(fnv1a(*text) & INT32_MAX));
}

}  // namespace

Result<void> register_zarvick_fnv(Connection& connection) {
  // Deterministic, so SQLite allows it in indexes; changing its answers would leave such indexes
  // stale.
  if (sqlite3_create_function_v2(connection.handle(), "zarvick_fnv", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 zarvick_fnv, nullptr, nullptr, nullptr)) {
    return fail(connection.last_error());
  }
  return {};
}

}  // namespace zarvick::sql
