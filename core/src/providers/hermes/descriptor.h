/*
 * Holds the name under which Hermes rows and roots are kept, and declares the descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::hermes {

inline constexpr std::string_view SOURCE = "hermes";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::hermes
