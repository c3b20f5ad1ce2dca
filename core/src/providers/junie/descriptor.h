/*
 * Holds the name under which Junie sessions are kept, and declares the descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::junie {

inline constexpr std::string_view SOURCE = "junie";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::junie
