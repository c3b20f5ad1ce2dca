#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick::sql {

/// Makes the connection wait for a busy store with growing, jittered pauses, about 30 s in all, or until the thread's
/// busy cancel flag is set. `Connection::set_busy_timeout` replaces the handler: install it again afterwards.
Result<void> install_store_busy_handler(Connection& connection);

/// The pause, without its jitter, after `attempts` earlier ones; absent when it is time to give up.
std::optional<int64_t> busy_delay_microseconds(int attempts);

/// The pauses of one whole wait, without their jitter: the longest that anything waits for a busy store.
int64_t busy_wait_limit_microseconds();

}  // namespace zarvick::sql
