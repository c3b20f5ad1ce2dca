#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "frame/host_error.h"

namespace zarvick::binding {

/// A JavaScript function given as an argument; good until the call returns.
struct JsFunction {
  napi_value value = nullptr;
};

/// The unqualified name of a struct.
template <class T>
constexpr std::string_view type_name() {
  std::string_view name = __PRETTY_FUNCTION__;  // "… [with T = zarvick::EventCursor; …]" or "… [T = …]"
  name = name.substr(0, name.find_first_of(";]"));
  return name.substr(name.rfind(':') + 1);
}

/// Reads JavaScript arguments as C++ values, on the JavaScript thread.
///
/// An options object is a record (`RECORD_FIELDS`). Its properties are the fields' names in camel case and are read in
/// the listed order. Only `undefined` is absent, and only an optional field may be. A failure names its place after
/// the struct: "… on SyncOptions.dbPath".
class Reader {
 public:
  explicit Reader(napi_env env) : env_(env) {}

  /// `undefined` and `null` stand for an absent optional, and for a record that has only optional fields.
  template <class T>
  HostResult<void> read_argument(napi_value value, T& out) const {
    if (is_nullish(value) && may_be_left_out(out)) return {};
    return read(value, out);
  }

 private:
  HostResult<void> read(napi_value value, std::string& out) const;
  HostResult<void> read(napi_value value, int64_t& out) const;
  HostResult<void> read(napi_value value, uint32_t& out) const;
  HostResult<void> read(napi_value value, bool& out) const;
  HostResult<void> read(napi_value value, std::vector<std::string>& out) const;
  HostResult<void> read(napi_value value, JsFunction& out) const;

  template <class T>
  HostResult<void> read(napi_value value, std::optional<T>& out) const {
    return read(value, out.emplace());
  }

  template <Record T>
  HostResult<void> read(napi_value object, T& out) const {
    HostResult<void> status;
    for_each_field(out, [&](std::string_view name, auto& field) {
      if (status) status = read_property(object, type_name<T>(), camel_case(name), field);
    });
    return status;
  }

  template <class T>
  HostResult<void> read_property(napi_value object, std::string_view owner, const std::string& name, T& out) const {
    const auto value = property(object, name);
    if (!value) return fail_on(value.error(), owner, name);
    if (type_of(*value) == napi_undefined) return IS_OPTIONAL<T> ? HostResult<void>() : missing_field(name);
    const auto status = read(*value, out);
    return status ? status : fail_on(status.error(), owner, name);
  }

  template <class T>
  static bool may_be_left_out(const T& value) {
    bool optional = IS_OPTIONAL<T>;
    if constexpr (Record<T>) {
      value.with_fields([&]<class... Fields>(const Fields&...) { optional = (IS_OPTIONAL<Fields> && ...); });
    }
    return optional;
  }

  napi_valuetype type_of(napi_value value) const;
  bool is_nullish(napi_value value) const;
  HostResult<napi_value> property(napi_value object, const std::string& name) const;
  HostResult<void> expect(napi_status status, napi_value value, std::string_view expected) const;
  static HostResult<void> fail_on(const HostError& error, std::string_view owner, std::string_view name);
  static HostResult<void> missing_field(std::string_view name);

  napi_env env_;
};

}  // namespace zarvick::binding
