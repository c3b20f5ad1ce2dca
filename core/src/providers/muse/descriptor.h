/*
 * Declares the source's name and the descriptor that represents it.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::muse {

inline constexpr std::string_view SOURCE = "muse";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::muse
