#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::json {

/// One JSON value with nothing but white space around it. Refuses invalid UTF-8, lone surrogates, raw controls, a
/// byte-order mark, numbers beyond a double's range and 128 levels of nesting. Of repeated keys the last wins.
/// The error says "{problem} at line {} column {}" and is `ErrorKind::CutShort` when the text merely ends too soon.
Result<Value> parse(std::string_view text);

/// Where a list lies in a parsed text: the member `key` of the top object, or the item `index` of the top array.
struct ListPlace {
  std::string_view key;
  std::optional<size_t> index;
};
using ItemTaker = std::function<Result<void>(Value item)>;

/// As `parse`, but each item of the list at `place` is handed to `take` as soon as it is parsed, and that list is left
/// empty in the value, so that a long list is never held whole. Only the first list at the place is handed over. A
/// `take` that fails ends the parse with its error.
Result<Value> parse_streaming(std::string_view text, const ListPlace& place, const ItemTaker& take);

/// The value, or the absent value when the text is no JSON.
Value parse_or_absent(std::string_view text);

/// The value that the text begins with, by the rules of `parse` but whatever follows it; otherwise the absent value.
Value parse_leading_value(std::string_view text);

/// As `parse`, but invalid UTF-8 reads as U+FFFD.
Result<Value> parse_json_value_lossy(std::string_view bytes);

}  // namespace zarvick::json
