/*
 * Binds arguments to a prepared SQLite statement, steps through its rows and turns their columns
 * into C++ values. Binding comes before the first step, and columns are read after a step that
 * returned true. The typed reads share one column index, which each overload of read_scalar moves
 * past what it took, so that records and tuples are read field by field from left to right.
 * Failures come back as results, with either SQLite's own error or a message that tells the
 * column.
 */
#include "sql/statement.h"

#include <sqlite3.h>

#include "base/text.h"
#include "sql/connection.h"
#include "sql/step_clock.h"

namespace zarvick::sql {
namespace {

// SQLite keeps its error on the connection, where later calls replace it, so this must directly
// follow the call that failed.
Failure last_failure(sqlite3_stmt* statement) { return fail(last_sqlite_error(sqlite3_db_handle(statement))); }

int bind_value(sqlite3_stmt* statement, int index, const ValueView& value, sqlite3_destructor_type lifetime) {
  // SQLite would bind a null pointer as NULL.
  const char* bytes = value.bytes.empty() ? "" : value.bytes.data();
  switch (value.type) {
    case Type::Integer:
      return sqlite3_bind_int64(statement, index, value.integer);
    case Type::Real:
      return sqlite3_bind_double(statement, index, value.real);
    case Type::Text:
      return sqlite3_bind_text64(statement, index, bytes, value.bytes.size(), lifetime, SQLITE_UTF8);
    case Type::Blob:
      return sqlite3_bind_blob64(statement, index, bytes, value.bytes.size(), lifetime);
    case Type::Null:
      break;
  }
  return sqlite3_bind_null(statement, index);
}

ValueView bytes_of(sqlite3_stmt* statement, int column, Type type) {
  // Asking for text as text makes SQLite convert it when the database is in UTF-16.
  const void* bytes =
      type == Type::Text ? sqlite3_column_text(statement, column) : sqlite3_column_blob(statement, column);
  ValueView value;
  value.type = type;
  // The size is asked for after the pointer, because a conversion to UTF-8 can change it. SQLite
  // gives a null pointer for an empty blob, which leaves the view empty but with its type set.
  if (bytes)
    value.bytes = {static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement, column))};
  return value;
}

}  // namespace

// The moved-from object is left with two nulls, so its destructor finalizes a null handle, which
// SQLite ignores, and the statement is released once.
Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}

Statement::~Statement() {
  if (!in_use_) {
    sqlite3_finalize(handle_);
    return;
  }
  // A cached statement is kept for reuse. It is reset and loses its bindings, which may point at
  // the caller's bytes, before the mark is lifted.
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
  *in_use_ = false;
}

// Without `copy`, SQLite keeps pointers to the arguments' bytes, so these must stay alive and
// unchanged while the statement runs.
Result<void> Statement::bind(std::span<const ValueView> arguments, bool copy) {
  const int needed = sqlite3_bind_parameter_count(handle_);
  if (std::cmp_not_equal(arguments.size(), needed)) {
    return fail("Wrong number of parameters passed to query. Got {}, needed {}", arguments.size(), needed);
  }
  int index = 0;
  for (const ValueView& argument : arguments) {
    if (argument.out_of_range) return fail("out of range integral type conversion attempted");
    // SQLite numbers placeholders from 1, so the index is raised before use: the first argument
    // goes to 1.
    if (bind_value(handle_, ++index, argument, copy ? SQLITE_TRANSIENT : SQLITE_STATIC) != SQLITE_OK) {
      return last_failure(handle_);
    }
  }
  return {};
}

Result<bool> Statement::next() {
  // The clock starts again at every step, so it measures the wait for one row and not the whole
  // query.
  note_step_start();
  const int code = sqlite3_step(handle_);
  if (code != SQLITE_ROW && code != SQLITE_DONE) return last_failure(handle_);
  return code == SQLITE_ROW;
}

Result<void> Statement::finish() {
  while (TRY(next())) continue;
  return {};
}

ValueView Statement::column(int column) const {
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(handle_, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(handle_, column);
    case SQLITE_TEXT:
      return bytes_of(handle_, column, Type::Text);
    case SQLITE_BLOB:
      return bytes_of(handle_, column, Type::Blob);
    default:
      return {};
  }
}

std::string_view Statement::stored_bytes(int column) const {
  // A blob's bytes are a text's own in a database of UTF-8, without a conversion.
  const void* bytes = sqlite3_column_blob(handle_, column);
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(handle_, column))};
}

int64_t Statement::stored_integer(int column) const { return sqlite3_column_int64(handle_, column); }

Result<std::optional<std::string_view>> Statement::stored_text(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::nullopt;
  return TRY(take_column(column, Type::Text)).bytes;
}

int Statement::column_count() const { return sqlite3_column_count(handle_); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(handle_, column);
  return name ? name : "";
}

// A column past the last one is not taken for NULL, so that an optional read there goes on to the
// read of its value instead of passing as empty.
bool Statement::is_null(int column) const {
  return column < column_count() && sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

// The index moves on even when the read fails; the messages use the copy taken before.
Result<ValueView> Statement::take_column(int& column, Type expected) const {
  const int index = column++;
  const ValueView value = this->column(index);
  if (value.type == expected) return value;
  // SQLite reports a column past the last as NULL, which differs from the types asked for here, so
  // the range is checked only after a mismatch: in a row of two columns, index 2 ends here.
  if (index >= column_count()) return fail("Invalid column index: {}", index);
  return fail("Invalid column type {} at index: {}, name: {}", name_of(value.type), index, column_name(index));
}

Result<void> Statement::read_scalar(int64_t& value, int& column) const {
  value = TRY(take_column(column, Type::Integer)).integer;
  return {};
}

Result<void> Statement::read_scalar(bool& value, int& column) const {
  value = TRY(take_column(column, Type::Integer)).integer != 0;
  return {};
}

Result<void> Statement::read_scalar(double& value, int& column) const {
  // Looks at the type without moving the index, so that a stored integer 3 reads as 3.0. Anything
  // else, NULL included, is asked for as Real and fails unless it is one.
  const bool whole = this->column(column).type == Type::Integer;
  const ValueView number = TRY(take_column(column, whole ? Type::Integer : Type::Real));
  value = whole ? static_cast<double>(number.integer) : number.real;
  return {};
}

Result<void> Statement::read_scalar(std::string_view& value, int& column) const {
  const int index = column;
  value = TRY(take_column(column, Type::Text)).bytes;
  if (!is_valid_utf8(value)) return fail("Conversion error from type Text at index: {}, invalid utf-8", index);
  return {};
}

Result<void> Statement::read_scalar(std::string& value, int& column) const {
  // Goes through the view for its UTF-8 check, then copies, so the string outlives the next step.
  // `get` works on its own copy of the index, hence the increment here.
  value = TRY(get<std::string_view>(column++));
  return {};
}

Result<void> Statement::read_scalar(Blob& value, int& column) const {
  value.bytes = TRY(take_column(column, Type::Blob)).bytes;
  return {};
}

Result<void> Statement::read_scalar(Value& value, int& column) const {
  value = this->column(column++);
  return {};
}

}  // namespace zarvick::sql
