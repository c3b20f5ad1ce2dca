/*
 * Names the source and declares the descriptor that its definition fills.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::grok_bot {

inline constexpr std::string_view SOURCE = "grok-bot";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::grok_bot
