/*
 * Declares the source name, version tag and descriptor that the provider's other code shares.
 */
#pragma once

#include <string_view>

#include "source/descriptor.h"

namespace zarvick::openclaw {

inline constexpr std::string_view SOURCE = "openclaw";
inline constexpr std::string_view VERSION_TAG = "openclaw_agent24_v3";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::openclaw
