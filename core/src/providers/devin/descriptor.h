/*
 * Declares the Devin source's name and descriptor, which the catalog writer also uses.
 */
#pragma once

#include "source/descriptor.h"

namespace zarvick::devin {

inline constexpr std::string_view SOURCE = "devin";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::devin
