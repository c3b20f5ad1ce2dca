#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/devin/format.h"
#include "sql/connection.h"

namespace zarvick::devin {

/// Replaces the session's local rows and its catalog row, and answers the prompts that were new. All or nothing: it
/// has a transaction of its own unless the caller has one to roll back.
Result<uint64_t> write_devin_session(sql::Connection& store, const LoadedSession& loaded, std::string_view raw_path);

}  // namespace zarvick::devin
