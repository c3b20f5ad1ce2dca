#pragma once

#include "source/descriptor.h"

namespace zarvick::kimi {

inline constexpr std::string_view SOURCE = "kimi";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::kimi
