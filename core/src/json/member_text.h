#pragma once

#include <string_view>

#include "base/text.h"

namespace zarvick::json {

/// Where the value of a top-level member stands in an object's text, when that value is an object and its key is
/// written without escapes. Only strings and brackets are looked at: the text need not be valid.
TextView object_member_text(std::string_view text, std::string_view key);

}  // namespace zarvick::json
