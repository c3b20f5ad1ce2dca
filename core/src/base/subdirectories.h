#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvick {

/// The paths of the directory's own subdirectories and links to directories, sorted. None when it does not exist.
Result<std::vector<std::string>> list_subdirectories(std::string_view directory);

}  // namespace zarvick
