#pragma once

#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::json {

/// One JSON value with nothing but white space around it. Refuses invalid UTF-8, lone surrogates, raw controls, a
/// byte-order mark, numbers beyond a double's range and 128 levels of nesting. Of repeated keys the last wins.
/// The error says "{problem} at line {} column {}" and is `ErrorKind::CutShort` when the text merely ends too soon.
Result<Value> parse(std::string_view text);

/// The value, or the absent value when the text is no JSON.
Value parse_or_absent(std::string_view text);

/// The value that the text begins with, by the rules of `parse` but whatever follows it; otherwise the absent value.
Value parse_leading_value(std::string_view text);

/// As `parse`, but invalid UTF-8 reads as U+FFFD.
Result<Value> parse_json_value_lossy(std::string_view bytes);

}  // namespace zarvick::json
