/*
 * Gives the source's name and declares its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::codebuddy {

inline constexpr std::string_view SOURCE = "codebuddy";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::codebuddy
