#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvick {

/// The FTS5 expression for some terms: every plain term must occur and no "-term" may. Terms that are `raw`, or of
/// which one is FTS5 syntax (`OR`, `AND` or `NOT`, a `prefix*` or a `"phrase"` that is no "-term"), pass through as
/// they are. Absent when all terms are negative, which matches nothing.
std::optional<std::string> build_fts_match(std::span<const std::string_view> terms, bool raw);

/// Whether an FTS5 expression may hold a prefix: it holds a `*`, if only inside a quoted string.
bool may_hold_prefix(std::string_view expression);

/// Advice in place of SQLite's complaint about a raw expression; any other error stays.
Error check_raw_fts_query(Error error);

}  // namespace zarvick
