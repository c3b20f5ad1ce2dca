#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace zarvick::sql {

/// A table's or column's name as it can stand in a statement, whatever it holds.
inline std::string quote_identifier(std::string_view name) { return '"' + replace_all(name, "\"", "\"\"") + '"'; }

}  // namespace zarvick::sql
