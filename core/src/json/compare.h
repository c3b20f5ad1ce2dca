#pragma once

#include "json/value.h"

namespace zarvick::json {

/// Equality for which the absent value counts as null.
inline bool equal_or_both_unset(const Value& a, const Value& b) { return a == b || (!a.has_value() && !b.has_value()); }

}  // namespace zarvick::json
