#pragma once

#include "source/descriptor.h"

namespace zarvick::omp {

inline constexpr std::string_view SOURCE = "omp";

extern const SourceDescriptor DESCRIPTOR;

}  // namespace zarvick::omp
