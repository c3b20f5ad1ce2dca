#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick::kit {

/// Drops the delegated edges to the session whose evidence is its own file: earlier versions read a parent from a
/// subagent's file, which no read does now.
Result<void> drop_parent_edges_of_own_file(sql::Connection& store, SessionKey session, std::string_view path);

}  // namespace zarvick::kit
