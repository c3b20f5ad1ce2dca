/*
 * Names the Qoder source and declares the descriptor that represents it.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::qoder {

inline constexpr std::string_view SOURCE = "qoder";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::qoder
