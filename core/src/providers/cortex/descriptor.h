/*
 * Gives the Cortex source its key and declares its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::cortex {

inline constexpr std::string_view SOURCE = "cortex";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::cortex
