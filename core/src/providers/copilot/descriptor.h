#pragma once

#include "source/descriptor.h"

namespace zarvick::copilot {

inline constexpr std::string_view SOURCE = "copilot";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::copilot
