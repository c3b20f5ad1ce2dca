#pragma once

#include "base/record.h"

namespace zarvick {

/// What a child session is to its parent.
enum class Relationship { Delegated, MaterializedLocal, Continuation, Fork, Resume };
ENUM_NAMES(Relationship, "delegated", "materialized_local", "continuation", "fork", "resume")

/// The kinds whose child carries the parent's conversation on.
inline constexpr Relationship CONTINUITY_KINDS[] = {Relationship::Continuation, Relationship::Fork,
                                                    Relationship::Resume};

}  // namespace zarvick
