#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "source/roots.h"

namespace zarvick::grok {

inline constexpr std::string_view ROOT_VARIABLE = "GROK_HOME";

/// Holds a folder for each working directory, and in that a directory for each session.
std::string sessions_root(const Home& home);
std::string usage_log_path(const Home& home);

/// The usage log of the Grok home in whose sessions `path` lies.
std::optional<std::string> usage_log_beside(std::string_view path);

}  // namespace zarvick::grok
