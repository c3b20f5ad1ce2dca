#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::devin {

/// The ids of the sessions that the store holds as local ones, some of them twice.
Result<std::vector<std::string>> local_session_ids(sql::Connection& store);

/// Removes, in one transaction, all that is local of a session that Devin has deleted or hidden. Its catalog row goes
/// too, or falls back on what remote evidence says.
Result<void> retire_session(sql::Connection& store, std::string_view session_id);

}  // namespace zarvick::devin
