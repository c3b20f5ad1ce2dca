#pragma once

#include <type_traits>
#include <utility>

#include "base/error_code.h"

// The ways in which a failure gets its code.

namespace zarvick {

template <class... Args>
std::unexpected<CodedError> refuse(NativeErrorCode code, fmt::format_string<Args...> message, Args&&... args) {
  return fail(CodedError{code, fmt::format(message, std::forward<Args>(args)...)});
}

/// Passes a value through, and gives a core error this code and its full text as the message.
template <class T>
CodedResult<T> with_code(NativeErrorCode code, Result<T> result) {
  if (!result) return refuse(code, "{}", result.error());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

/// The same for a query, whose error keeps the code that its text begins with, or else is DATABASE_QUERY_FAILED.
template <class T>
CodedResult<T> classified(Result<T> result) {
  if (!result) return fail(classify_core_error(result.error(), NativeErrorCode::DatabaseQueryFailed));
  return with_code(NativeErrorCode::DatabaseQueryFailed, std::move(result));
}

}  // namespace zarvick
