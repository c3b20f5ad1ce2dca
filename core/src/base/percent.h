#pragma once

#include <string>
#include <string_view>

namespace zarvick {

/// The bytes with each "%" and two hexadecimal digits replaced by the byte they encode. Any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace zarvick
