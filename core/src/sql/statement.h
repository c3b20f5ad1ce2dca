#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/error.h"
#include "base/record.h"
#include "sql/value.h"

struct sqlite3_stmt;

namespace zarvick::sql {

/// A running statement and its current row, from `Connection::query`. It is reset when it goes out of scope, and
/// must not outlive its connection.
///
///     auto rows = TRY(store.query("SELECT id, title FROM sessions WHERE source = ?", source));
///     while (TRY(rows.next())) {
///       const auto [id, title] = TRY(rows.read<int64_t, std::optional<std::string>>());
///     }
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  ~Statement();

  /// Steps to the next row; false when there is none.
  Result<bool> next();
  /// Steps past every remaining row.
  Result<void> finish();

  /// One column, which must have the storage class that `T` asks for: an integer in range (`bool` is any nonzero),
  /// `double` (or an integer), valid UTF-8 text as `std::string`, `std::string_view` (good until the next step) or a
  /// named enum, `Blob`, `Value` for anything, or an optional of these for NULL.
  template <class T>
  Result<T> get(int column) const {
    T value{};
    TRY(read_into(value, column));
    return value;
  }

  /// The row from its first column on: one type as `get` takes, a record that lists its fields in the order of the
  /// columns, a pair or a tuple. Several types give a tuple.
  template <class T, class... More>
  auto read() const {
    return get<std::conditional_t<sizeof...(More) == 0, T, std::tuple<T, More...>>>(0);
  }

  /// The column as it is stored, unchecked and good until the next step.
  ValueView column(int column) const;
  /// The bytes of a text or blob column as stored, none for NULL: unchecked and good until the next step. For a
  /// listing that reads many rows and needs neither the storage class nor a check of the encoding.
  std::string_view stored_bytes(int column) const;
  /// An integer column as stored, 0 for NULL, unchecked in the same way.
  int64_t stored_integer(int column) const;
  /// A text column as stored, none for NULL and an error for any other storage class. Its encoding is not checked: for
  /// a reader that only keeps and compares what it reads, or checks it where it keeps it.
  Result<std::optional<std::string_view>> stored_text(int column) const;
  int column_count() const;
  std::string_view column_name(int column) const;

 private:
  friend class Connection;

  Statement(sqlite3_stmt* handle, bool* in_use) : handle_(handle), in_use_(in_use) {}

  Result<void> bind(std::span<const ValueView> arguments, bool copy);

  // Each reads from `column` on and moves it past what it has read.
  Result<void> read_scalar(int64_t& value, int& column) const;
  Result<void> read_scalar(bool& value, int& column) const;
  Result<void> read_scalar(double& value, int& column) const;
  Result<void> read_scalar(std::string_view& value, int& column) const;
  Result<void> read_scalar(std::string& value, int& column) const;
  Result<void> read_scalar(Blob& value, int& column) const;
  Result<void> read_scalar(Value& value, int& column) const;
  Result<ValueView> take_column(int& column, Type expected) const;
  bool is_null(int column) const;

  template <class T>
  Result<void> read_into(T& value, int& column) const {
    if constexpr (requires { read_scalar(value, column); }) {
      return read_scalar(value, column);
    } else if constexpr (IS_OPTIONAL<T>) {
      if (!is_null(column)) return read_into(value.emplace(), column);
      value.reset();
      ++column;
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      const int64_t wide = TRY(get<int64_t>(column));
      if (!std::in_range<T>(wide)) return fail("Integer {} out of range at index {}", wide, column);
      value = static_cast<T>(wide);
      ++column;
      return {};
    } else if constexpr (NamedEnum<T>) {
      const auto name = TRY(get<std::string_view>(column));
      const auto named = parse_name<T>(name);
      if (!named) return fail("Unknown value '{}' at index {}", name, column);
      value = *named;
      ++column;
      return {};
    } else {
      Result<void> status;
      const auto read_each = [&](auto&... fields) { (void)((status = read_into(fields, column)) && ...); };
      if constexpr (Record<T>)
        value.with_fields(read_each);
      else
        std::apply(read_each, value);
      return status;
    }
  }

  sqlite3_stmt* handle_;
  bool* in_use_;  // The cache's mark on a statement that it owns; null when this object owns it.
};

}  // namespace zarvick::sql
