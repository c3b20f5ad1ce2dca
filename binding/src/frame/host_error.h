#pragma once

#include <node_api.h>

#include <expected>
#include <string>
#include <utility>

#include "base/error_code.h"

namespace zarvick::binding {

/// A JavaScript error in the making: the name of `status` becomes its `code`.
struct HostError {
  napi_status status;
  std::string message;
};

template <class T>
using HostResult = std::expected<T, HostError>;

/// Passes `napi_ok` and fails with any other status.
HostResult<void> check_status(napi_status status, std::string_view message = {});

/// How every failure of a call's work reaches JavaScript.
HostError js_coded_error(const CodedError& error);

/// Null when the environment can no longer make one.
napi_value create_error(napi_env env, const HostError& error);

/// Leaves an exception that is pending already, such as that of a caller's getter, in its place.
void throw_error(napi_env env, const HostError& error);

}  // namespace zarvick::binding

namespace zarvick {

/// So that `TRY` passes a `HostError` on as it does an `Error`.
inline std::unexpected<binding::HostError> fail(binding::HostError error) { return std::unexpected(std::move(error)); }

}  // namespace zarvick
