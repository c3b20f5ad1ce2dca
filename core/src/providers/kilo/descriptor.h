#pragma once

#include "source/descriptor.h"

namespace zarvick::kilo {

inline constexpr std::string_view SOURCE = "kilo";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::kilo
