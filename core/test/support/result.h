#pragma once

#include <stdexcept>
#include <string>

#include "base/error.h"

namespace zarvick {

/// The value of a result that the test needs; an error fails the test with its text.
template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().text());
  return *std::move(result);
}

/// The full text of a result's error, or "no error".
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "no error" : result.error().text();
}

}  // namespace zarvick
