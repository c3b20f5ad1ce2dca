#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/opencode/format.h"
#include "sql/connection.h"

namespace zarvick::opencode {

/// Makes the session's local rows, its catalog row and the edge to its parent what the record says, and answers the
/// prompts that were new. All or nothing: it has a transaction of its own unless the caller has one to roll back.
Result<uint64_t> normalize_opencode_session(sql::Connection& store, const SessionRecord& record,
                                            std::string_view raw_path);

}  // namespace zarvick::opencode
