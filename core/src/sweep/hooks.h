#pragma once

#include "source/descriptor.h"
#include "source/sweep.h"

namespace zarvick {

/// The source's hooks; a source that takes no part in a sync has empty ones.
inline const SweepHooks& sweep_hooks(const SourceDescriptor* source) {
  static constexpr SweepHooks NONE;
  return source && source->sweep ? *source->sweep : NONE;
}

}  // namespace zarvick
