#pragma once

#include <utility>

#include "base/error_code.h"

// How the feed gives its failures their codes.

namespace zarvick {

template <class... Args>
std::unexpected<CodedError> refuse(NativeErrorCode code, fmt::format_string<Args...> message, Args&&... args) {
  return fail(CodedError{code, fmt::format(message, std::forward<Args>(args)...)});
}

/// A failed query keeps the code that its text begins with; without one it is DATABASE_QUERY_FAILED.
template <class T>
CodedResult<T> classified(Result<T> result) {
  if (!result) return fail(classify_core_error(result.error(), NativeErrorCode::DatabaseQueryFailed));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

/// A failure to connect is DATABASE_OPEN_FAILED.
template <class T>
CodedResult<T> opened(Result<T> connection) {
  if (!connection) return refuse(NativeErrorCode::DatabaseOpenFailed, "{}", connection.error());
  return std::move(*connection);
}

}  // namespace zarvick
