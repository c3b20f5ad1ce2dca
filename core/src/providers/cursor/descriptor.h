#pragma once

#include "source/descriptor.h"

namespace zarvick::cursor {

inline constexpr std::string_view SOURCE = "cursor";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::cursor
