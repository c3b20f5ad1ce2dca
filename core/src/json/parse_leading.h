#pragma once

#include <string_view>

#include "json/value.h"

namespace zarvick::json {

/// The value that the text begins with, by the rules of `parse` but whatever follows it; otherwise the absent value.
Value parse_leading_value(std::string_view text);

}  // namespace zarvick::json
