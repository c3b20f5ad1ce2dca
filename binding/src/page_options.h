#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"

namespace zarvick::binding {

/// The options of a page over one session. Each function derives its own, whose name its conversion errors carry.
template <class Cursor>
struct PageOptions {
  std::optional<std::string> db_path;
  std::optional<int64_t> limit;
  std::optional<Cursor> after;

  RECORD_FIELDS(db_path, limit, after)
};

}  // namespace zarvick::binding
