/*
 * Declares the source's name and the descriptor that registers its behaviour.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::claude {

inline constexpr std::string_view SOURCE = "claude";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::claude
