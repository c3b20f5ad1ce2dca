/*
 * Keeps an error as one owning pointer to heap details, whose optional cause links errors into a
 * chain. The factories record a kind and a number, context puts a new message on top, and the
 * queries walk down from the outermost error. A copy copies the whole chain. A moved-from error
 * holds null and may only be destroyed, moved or assigned to.
 */
#include "base/error.h"

#include <cerrno>
#include <system_error>

#include "base/text.h"

namespace zarvick {
namespace {

constexpr int SQLITE_BUSY_CODE = 5;
constexpr int SQLITE_LOCKED_CODE = 6;

}  // namespace

struct Error::Details {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  int os_error = 0;
  int sqlite_code = 0;
  std::string database_path;
  std::optional<Error> cause;
};

Error::Error(std::string message, ErrorKind kind) : details_(new Details{std::move(message), kind}) {}

Error::Error(const Error& other) : details_(new Details(*other.details_)) {}

// The parameter is already a copy or a moved value, so after the swap it frees the old details,
// and self-assignment does no harm.
Error& Error::operator=(Error other) noexcept {
  std::swap(details_, other.details_);
  return *this;
}

Error::~Error() { delete details_; }

Error Error::from_errno(int number) {
  Error error(std::generic_category().message(number), number == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
  error.details_->os_error = number;
  return error;
}

Error Error::from_sqlite(int code, std::string message) {
  // The low byte of an extended code is the primary one: 517 & 0xff is 5, which counts as busy.
  const int primary = code & 0xff;
  const bool busy = primary == SQLITE_BUSY_CODE || primary == SQLITE_LOCKED_CODE;
  Error error(std::move(message), busy ? ErrorKind::Busy : ErrorKind::Other);
  error.details_->sqlite_code = code;
  return error;
}

Error Error::source_database(std::string_view path, Error cause) {
  Error error(fmt::format("reading source database {}: {}", utf8_lossy(path), cause.message()),
              ErrorKind::SourceDatabase);
  error.details_->database_path = path;
  error.details_->cause = std::move(cause);
  return error;
}

Error Error::context(std::string message) const {
  // The new layer has kind Other and no numbers, so the queries fall through to the cause and
  // still find its kind and codes.
  Error error(std::move(message));
  error.details_->cause = *this;
  return error;
}

const std::string& Error::message() const { return details_->message; }

std::string Error::text() const { return cause() ? message() + ": " + cause()->text() : message(); }

const Error* Error::cause() const { return details_->cause ? &*details_->cause : nullptr; }

bool Error::is(ErrorKind kind) const { return details_->kind == kind || (cause() && cause()->is(kind)); }

// The outermost number that is not 0 wins.
int Error::os_error() const { return details_->os_error == 0 && cause() ? cause()->os_error() : details_->os_error; }

int Error::sqlite_code() const {
  return details_->sqlite_code == 0 && cause() ? cause()->sqlite_code() : details_->sqlite_code;
}

std::optional<std::string> Error::source_database_path() const {
  if (details_->kind == ErrorKind::SourceDatabase) return details_->database_path;
  return cause() ? cause()->source_database_path() : std::nullopt;
}

}  // namespace zarvick
