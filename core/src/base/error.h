#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarvick {

/// What a caller can test an error for, whatever its text.
enum class ErrorKind {
  Other,
  NotFound,        ///< The file system answered ENOENT.
  Busy,            ///< SQLite answered "busy" or "locked".
  NoRows,          ///< A query that needs a row had none.
  Cancelled,       ///< The capture was cancelled; never count it as the failure of one file.
  CutShort,        ///< A JSON text ended before its value did.
  SourceDatabase,  ///< An assistant's own database could not be read.
  Overwritten,     ///< An assistant's database was written while it was read without locks.
};

/// A failure: a message and, optionally, the failure that caused it. One pointer wide.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);
  Error(const Error& other);
  Error(Error&& other) noexcept : details_(std::exchange(other.details_, nullptr)) {}
  Error& operator=(Error other) noexcept;
  ~Error();

  /// The operating system's error `number`, with the system's message.
  static Error from_errno(int number);
  /// SQLite's (extended) result `code`, with its message.
  static Error from_sqlite(int code, std::string message);
  /// "reading source database {path}: {cause}", caused by `cause`.
  static Error source_database(std::string_view path, Error cause);

  /// A new outermost message whose cause is this error.
  [[nodiscard]] Error context(std::string message) const;

  /// The outermost message alone.
  const std::string& message() const;
  /// The full text: this message and those of its causes, joined by ": ". This is what `{}` formats.
  std::string text() const;
  const Error* cause() const;

  /// These look through the whole chain of causes; the numbers are 0 when it holds no such error.
  bool is(ErrorKind kind) const;
  int os_error() const;
  int sqlite_code() const;
  std::optional<std::string> source_database_path() const;

 private:
  struct Details;
  Details* details_;
};

template <class T>
using Result = std::expected<T, Error>;

/// What a function returns to fail; converts to every `Result`.
using Failure = std::unexpected<Error>;

inline Failure fail(Error error) { return Failure(std::move(error)); }

template <class... Args>
Failure fail(fmt::format_string<Args...> message, Args&&... args) {
  return fail(Error(fmt::format(message, std::forward<Args>(args)...)));
}

/// Passes a value through and wraps an error in a message, which is formatted only then.
template <class T, class... Args>
Result<T> with_context(Result<T> result, fmt::format_string<Args...> message, Args&&... args) {
  if (result) return result;
  return fail(result.error().context(fmt::format(message, std::forward<Args>(args)...)));
}

/// The value, or nothing when the error is of no interest.
template <class T>
std::optional<T> ok(Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

/// Turns "no such file" into an absent value; every other error stays one.
template <class T>
Result<std::optional<T>> unless_not_found(Result<T> result) {
  if (result) return std::optional<T>(std::move(*result));
  if (result.error().is(ErrorKind::NotFound)) return std::optional<T>();
  return fail(std::move(result.error()));
}

}  // namespace zarvick

/// Yields the value of a `Result`, or returns its error from the enclosing function.
#define TRY(...)                                                  \
  ({                                                              \
    auto tried = (__VA_ARGS__);                                   \
    if (!tried) return ::zarvick::fail(std::move(tried.error())); \
    *std::move(tried);                                            \
  })

template <>
struct fmt::formatter<zarvick::Error> {
  constexpr auto parse(format_parse_context& context) { return context.begin(); }
  auto format(const zarvick::Error& error, format_context& context) const {
    return fmt::format_to(context.out(), "{}", error.text());
  }
};
