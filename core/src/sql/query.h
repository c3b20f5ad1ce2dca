#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sql/value.h"

namespace zarvick::sql {

/// A statement, or a part of one, that is put together at run time. Each piece of text comes with the values of its
/// placeholders, so the two cannot fall out of step. Run it as `connection.all<Row>(query.text, query.arguments)`.
struct Query {
  std::string text;
  Arguments arguments;

  Query() = default;
  template <class... Args>
  explicit Query(std::string_view start, const Args&... args) {
    add(start, args...);
  }

  template <class... Args>
  Query& add(std::string_view piece, const Args&... args) {
    text += piece;
    (arguments.emplace_back(args), ...);
    return *this;
  }

  Query& add(const Query& part) {
    text += part.text;
    arguments.insert(arguments.end(), part.arguments.begin(), part.arguments.end());
    return *this;
  }

  /// Adds a piece with one placeholder, when there is a value for it.
  template <class T>
  Query& add_if(std::string_view piece, const std::optional<T>& value) {
    return value ? add(piece, *value) : *this;
  }
};

}  // namespace zarvick::sql
