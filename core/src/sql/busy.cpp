/*
 * Sets how long a connection waits for a busy store. SQLite calls the handler with the number of
 * earlier calls for the same lock; the handler looks up the pause, adds jitter and sleeps, or
 * answers 0 to give up. The wait limit sums the same schedule.
 */
#include "sql/busy.h"

#include <sqlite3.h>

#include <algorithm>

#include "base/cancellation.h"
#include "base/process.h"
#include "base/time.h"

namespace zarvick::sql {
namespace {

constexpr int QUICK_ATTEMPTS = 6;
constexpr int MAX_ATTEMPTS = 71;

int store_busy_handler(void*, int attempts) {
  const auto delay = busy_delay_microseconds(attempts);
  if (!delay || busy_wait_is_cancelled()) return 0;
  // Up to a tenth more, so that writers which collided once do not wake together again.
  const auto seed = static_cast<uint32_t>(current_time_ns() % 1'000'000'000 ^ process_id() ^ attempts);
  // A pause of 10000 gets 0 to 1000 more.
  sleep_microseconds(*delay + seed % (*delay / 10 + 1));
  return 1;
}

}  // namespace

Result<void> install_store_busy_handler(Connection& connection) {
  if (sqlite3_busy_handler(connection.handle(), store_busy_handler, nullptr)) return fail(connection.last_error());
  return {};
}

std::optional<int64_t> busy_delay_microseconds(int attempts) {
  if (attempts < 0 || attempts >= MAX_ATTEMPTS) return std::nullopt;
  // Gives 100, 200, 400, 800, 1000 and 1000.
  if (attempts < QUICK_ATTEMPTS) return std::min(100 << attempts, 1'000);
  // Gives 10, 20, 40, 80, 160 and 320 ms, then 500 ms each time. Capping the shift at 6 keeps it
  // from overflowing at later attempts.
  return std::min(10'000 << std::min(attempts - QUICK_ATTEMPTS, 6), 500'000);
}

int64_t busy_wait_limit_microseconds() {
  static const int64_t limit = [] {
    int64_t total = 0;
    for (int attempts = 0; const auto delay = busy_delay_microseconds(attempts); ++attempts) total += *delay;
    return total;
  }();
  return limit;
}

}  // namespace zarvick::sql
