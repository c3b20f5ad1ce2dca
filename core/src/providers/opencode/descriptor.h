/*
 * Declares the source name and the descriptor shared with other code.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::opencode {

inline constexpr std::string_view SOURCE = "opencode";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::opencode
