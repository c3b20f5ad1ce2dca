/*
 * Declares the source's key and the descriptor that goes with it.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::mistral_vibe {

inline constexpr std::string_view SOURCE = "mistral-vibe";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::mistral_vibe
