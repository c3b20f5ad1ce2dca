/*
 * Names the source and declares its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::capy {

inline constexpr std::string_view SOURCE = "capy";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::capy
