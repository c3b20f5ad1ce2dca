#pragma once

#include <string_view>

#include "project_identity/project_key.h"

namespace zarvick {

/// The remote key of the origin of the nearest repository around the directory, else the directory's path key.
/// Reads git's files each time; never runs git.
ProjectKey read_git_project_identity(std::string_view directory);

}  // namespace zarvick
