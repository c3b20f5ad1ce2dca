#pragma once

#include "source/descriptor.h"

namespace zarvick::openclaw {

inline constexpr std::string_view SOURCE = "openclaw";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::openclaw
