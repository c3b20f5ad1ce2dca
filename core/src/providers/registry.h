#pragma once

#include "source/descriptor.h"

namespace zarvick {

/// The 27 sources, in registry order.
SourceTable builtin_sources();

}  // namespace zarvick
