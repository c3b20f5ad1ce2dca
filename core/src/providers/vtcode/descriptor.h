/*
 * Declares the vtcode source name and its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::vtcode {

inline constexpr std::string_view SOURCE = "vtcode";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::vtcode
