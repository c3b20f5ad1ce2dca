#pragma once

#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/async_call.h"
#include "frame/host_error.h"
#include "frame/reader.h"
#include "frame/writer.h"

namespace zarvick::binding {

/// The module's functions. Each is an ordinary C++ function whose parameters say how its JavaScript arguments are read
/// (frame/reader.h) and whose result is written back (frame/writer.h). An argument that cannot be read is thrown.
///
///     CodedResult<StatsReport> stats(StatsOptions options);
///     exports.add_async("stats", stats);
class Exports {
 public:
  /// The function runs on a thread of ours, and the call answers a promise that a `CodedError` rejects.
  template <class T, class... Parameters>
  void add_async(std::string_view name, CodedResult<T> (*function)(Parameters...)) {
    add(name, callback<call_async<T, Parameters...>>, reinterpret_cast<void*>(function));
  }

  /// The function runs on the JavaScript thread, so it must not touch a file.
  template <class T, class... Parameters>
  void add_sync(std::string_view name, HostResult<T> (*function)(napi_env, Parameters...)) {
    add(name, callback<call_sync<T, Parameters...>>, reinterpret_cast<void*>(function));
  }

  /// Sets the functions on `target`, in the order in which `order` names them.
  HostResult<void> install(napi_env env, napi_value target, std::span<const std::string_view> order);

 private:
  struct Function {
    std::string_view name;
    napi_callback callback;
    void* implementation;
  };

  using Call = HostResult<napi_value> (*)(napi_env, napi_callback_info);

  void add(std::string_view name, napi_callback callback, void* implementation);
  static napi_value return_or_throw(Call call, napi_env env, napi_callback_info info);

  template <Call CALL>
  static napi_value callback(napi_env env, napi_callback_info info) {
    return return_or_throw(CALL, env, info);
  }

  /// Answers the implementation that the JavaScript function was made for.
  template <class... Values>
  static HostResult<void*> read_call(napi_env env, napi_callback_info info, std::tuple<Values...>& arguments) {
    std::array<napi_value, sizeof...(Values)> given{};
    size_t count = given.size();
    void* implementation = nullptr;
    auto status = check_status(napi_get_cb_info(env, info, &count, given.data(), nullptr, &implementation));
    size_t index = 0;
    const auto read_each = [&](auto&... values) {
      (void)(status && ... && (status = Reader(env).read_argument(given[index++], values)));
    };
    std::apply(read_each, arguments);
    TRY(status);
    return implementation;
  }

  template <class T, class... Parameters>
  static HostResult<napi_value> call_async(napi_env env, napi_callback_info info) {
    std::tuple<std::remove_cvref_t<Parameters>...> arguments;
    const auto function = reinterpret_cast<CodedResult<T> (*)(Parameters...)>(TRY(read_call(env, info, arguments)));
    return start_async_call(env, [function, arguments = std::move(arguments)]() mutable -> CodedResult<Resolver> {
      auto result = std::apply(function, std::move(arguments));
      if (!result) return fail(std::move(result.error()));
      if constexpr (std::is_void_v<T>)
        return [](Writer& writer) { return writer.write(std::monostate()); };
      else
        return [value = std::move(*result)](Writer& writer) { return writer.write(value); };
    });
  }

  template <class T, class... Parameters>
  static HostResult<napi_value> call_sync(napi_env env, napi_callback_info info) {
    std::tuple<std::remove_cvref_t<Parameters>...> arguments;
    const auto function =
        reinterpret_cast<HostResult<T> (*)(napi_env, Parameters...)>(TRY(read_call(env, info, arguments)));
    const T value = TRY(std::apply(function, std::tuple_cat(std::tuple(env), std::move(arguments))));
    Writer writer(env);
    return writer.finish(writer.write(value));
  }

  std::vector<Function> functions_;
};

}  // namespace zarvick::binding
