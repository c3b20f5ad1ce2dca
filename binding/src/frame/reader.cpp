#include "frame/reader.h"

namespace zarvick::binding {
namespace {

/// In the order of `napi_valuetype`.
constexpr std::string_view TYPE_NAMES[] = {"Undefined", "Null",   "Boolean",  "Number",   "String",
                                           "Symbol",    "Object", "Function", "External", "BigInt"};

}  // namespace

HostResult<void> Reader::read(napi_value value, std::string& out) const {
  size_t size = 0;
  TRY(expect(napi_get_value_string_utf8(env_, value, nullptr, 0, &size), value, "a string"));
  out.resize(size);
  return check_status(napi_get_value_string_utf8(env_, value, out.data(), size + 1, &size));
}

HostResult<void> Reader::read(napi_value value, int64_t& out) const {
  return expect(napi_get_value_int64(env_, value, &out), value, "a number");
}

HostResult<void> Reader::read(napi_value value, uint32_t& out) const {
  return expect(napi_get_value_uint32(env_, value, &out), value, "a number");
}

HostResult<void> Reader::read(napi_value value, bool& out) const {
  return expect(napi_get_value_bool(env_, value, &out), value, "a boolean");
}

HostResult<void> Reader::read(napi_value value, std::vector<std::string>& out) const {
  uint32_t length = 0;
  TRY(expect(napi_get_array_length(env_, value, &length), value, "an array"));
  for (uint32_t index = 0; index < length; ++index) {
    napi_value element = nullptr;
    TRY(check_status(napi_get_element(env_, value, index, &element), "Failed to read an array element"));
    TRY(read(element, out.emplace_back()));
  }
  return {};
}

HostResult<void> Reader::read(napi_value value, JsFunction& out) const {
  out.value = value;
  // Refused as the host refuses to make a thread-safe function of it: by the status alone, with no message.
  return check_status(type_of(value) == napi_function ? napi_ok : napi_function_expected);
}

napi_valuetype Reader::type_of(napi_value value) const {
  napi_valuetype type = napi_undefined;
  napi_typeof(env_, value, &type);
  return type;
}

bool Reader::is_nullish(napi_value value) const {
  const napi_valuetype type = type_of(value);
  return type == napi_undefined || type == napi_null;
}

HostResult<napi_value> Reader::property(napi_value object, const std::string& name) const {
  // Asking the host would leave its own TypeError pending, in the way of ours.
  TRY(expect(is_nullish(object) ? napi_object_expected : napi_ok, object, "an object"));
  napi_value value = nullptr;
  TRY(check_status(napi_get_named_property(env_, object, name.c_str(), &value), "Failed to read the property"));
  return value;
}

HostResult<void> Reader::expect(napi_status status, napi_value value, std::string_view expected) const {
  if (status == napi_ok) return {};
  const std::string_view found = TYPE_NAMES[type_of(value)];
  return fail(HostError{status, fmt::format("Failed to convert JavaScript value `{}` into {}", found, expected)});
}

HostResult<void> Reader::fail_on(const HostError& error, std::string_view owner, std::string_view name) {
  return fail(HostError{error.status, fmt::format("{} on {}.{}", error.message, owner, name)});
}

HostResult<void> Reader::missing_field(std::string_view name) {
  return fail(HostError{napi_invalid_arg, fmt::format("Missing field `{}`", name)});
}

}  // namespace zarvick::binding
