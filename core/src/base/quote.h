#pragma once

#include <string>
#include <string_view>

namespace zarvick {

/// Outside text as a message shows it: in double quotes, with quotes, backslashes and unprintable characters escaped.
std::string debug_quoted(std::string_view text);

}  // namespace zarvick
