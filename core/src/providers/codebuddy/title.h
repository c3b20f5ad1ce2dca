#pragma once

#include <optional>
#include <string>

#include "providers/codebuddy/format.h"

namespace zarvick::codebuddy {

/// The latest title that the user set, else the latest that the assistant made up, else its latest topic.
std::optional<std::string> session_title(Records records);

}  // namespace zarvick::codebuddy
