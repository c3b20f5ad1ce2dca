/*
 * Translates native failures into JavaScript errors. A failed status or a CodedError becomes a
 * HostError, which create_error turns into an error object for a rejected promise and throw_error
 * raises on the JavaScript thread.
 */
#include "frame/host_error.h"

namespace zarvick::binding {
namespace {

constexpr std::pair<napi_status, const char*> STATUS_NAMES[] = {
    {napi_invalid_arg, "InvalidArg"},         {napi_object_expected, "ObjectExpected"},
    {napi_string_expected, "StringExpected"}, {napi_function_expected, "FunctionExpected"},
    {napi_number_expected, "NumberExpected"}, {napi_boolean_expected, "BooleanExpected"},
    {napi_array_expected, "ArrayExpected"},   {napi_pending_exception, "PendingException"},
};

// A status outside the table, napi_generic_failure included, is named GenericFailure.
const char* status_name(napi_status status) {
  for (const auto& [known, name] : STATUS_NAMES) {
    if (known == status) return name;
  }
  return "GenericFailure";
}

}  // namespace

HostResult<void> check_status(napi_status status, std::string_view message) {
  if (status == napi_ok) return {};
  return fail(HostError{status, std::string(message)});
}

HostError js_coded_error(const CodedError& error) {
  // The message comes last, so it may contain "::" itself; a reader should split off only the
  // first two parts.
  return {napi_generic_failure, fmt::format("TOVANIHISTORY_NATIVE::{}::{}", name_of(error.code), error.message)};
}

napi_value create_error(napi_env env, const HostError& error) {
  // The statuses of the calls below are not checked. The handles start as null, so a failed
  // creation leaves null to be returned.
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value created = nullptr;
  napi_create_string_utf8(env, status_name(error.status), NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, error.message.data(), error.message.size(), &message);
  napi_create_error(env, code, message, &created);
  return created;
}

void throw_error(napi_env env, const HostError& error) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) napi_throw(env, create_error(env, error));
}

}  // namespace zarvick::binding
