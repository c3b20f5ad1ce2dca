/*
 * Names the Pi source and declares the descriptor that represents it.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::pi {

inline constexpr std::string_view SOURCE = "pi";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::pi
