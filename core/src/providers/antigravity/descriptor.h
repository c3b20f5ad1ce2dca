/*
 * Holds the name that keys this source's sessions and roots.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::antigravity {

inline constexpr std::string_view SOURCE = "antigravity";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::antigravity
