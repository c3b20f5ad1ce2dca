#pragma once

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::sql {

/// Registers `zarvick_fnv(text)` for change-stamp queries: the low 31 bits of the text's FNV-1a, so that sums over
/// many rows cannot overflow. NULL hashes as the empty text; anything but valid text fails the statement.
Result<void> register_zarvick_fnv(Connection& connection);

}  // namespace zarvick::sql
