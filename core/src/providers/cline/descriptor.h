/*
 * Gives Cline's source name and declares its descriptor.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::cline {

inline constexpr std::string_view SOURCE = "cline";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::cline
