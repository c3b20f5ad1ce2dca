#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "providers/deepagents/format.h"
#include "providers/kit/database/database_plugin.h"

// The tables `checkpoints` and `writes`, as far as they belong to the root namespace. A blob's length is checked
// before the blob is read.
namespace zarvick::deepagents {

/// The ids of all threads, in ascending order.
Result<std::vector<std::string>> list_threads(sql::Connection& database);

/// The time of the thread's latest checkpoint.
Result<int64_t> read_latest_activity(sql::Connection& database, std::string_view thread);

enum class Depth { WithoutMessages, WithMessages };

Result<Session> read_thread(const kit::Database& database, std::string_view thread, Depth depth);

}  // namespace zarvick::deepagents
