/*
 * Collects native callbacks and then sets them as properties of a JavaScript object. Functions
 * must be added before install, which sorts the collected list and creates one JavaScript function
 * for each entry, with its implementation pointer attached. When one is called, return_or_throw
 * turns a failure or a C++ exception into a JavaScript one.
 */
#include "frame/exports.h"

#include <algorithm>
#include <exception>

#include "base/text.h"

namespace zarvick::binding {
namespace {

/// "syncLocal" as "sync_local".
std::string implementation_name(std::string_view name) {
  std::string separated;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') separated += '_';
    separated += c;
  }
  return ascii_lower(separated);
}

}  // namespace

void Exports::add(std::string_view name, napi_callback callback, void* implementation) {
  functions_.push_back({name, callback, implementation});
}

HostResult<void> Exports::install(napi_env env, napi_value target, std::span<const std::string_view> order) {
  // The sort key is the position in order. A name that is missing there gets the end position and
  // so comes last, in no fixed order among several such names.
  std::ranges::sort(functions_, {}, [&](const Function& function) { return std::ranges::find(order, function.name); });
  for (const auto& [name, callback, implementation] : functions_) {
    napi_value function = nullptr;
    napi_status status = napi_create_function(env, name.data(), name.size(), callback, implementation, &function);
    // The copy supplies the terminating null that this call needs and a string_view does not
    // promise.
    if (status == napi_ok) status = napi_set_named_property(env, target, std::string(name).c_str(), function);
    TRY(check_status(status, fmt::format("Failed to register function `{}`", implementation_name(name))));
  }
  return {};
}

napi_value Exports::return_or_throw(Call call, napi_env env, napi_callback_info info) {
  try {
    const auto value = call(env, info);
    if (value) return *value;
    throw_error(env, value.error());
  } catch (const std::exception& fault) {
    throw_error(env, {napi_generic_failure, fault.what()});
  }
  return nullptr;
}

}  // namespace zarvick::binding
