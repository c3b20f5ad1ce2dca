/*
 * Declares Grok's source name and the descriptor that goes with it.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::grok {

inline constexpr std::string_view SOURCE = "grok";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::grok
