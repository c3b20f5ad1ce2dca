#include "store/statistics.h"

#include "base/scoped.h"
#include "sql/busy.h"
#include "sql/probe.h"

namespace zarvick {
namespace {

constexpr int64_t MIN_REPRESENTATIVE_SESSIONS = 100;

/// An index's statistics begin with the number of its rows.
Result<bool> has_premature_statistics(sql::Connection& store) {
  if (!TRY(sql::table_exists(store, "sqlite_stat1"))) return false;
  return store.has_row("SELECT 1 FROM sqlite_stat1 WHERE idx = 'idx_sessions_identity' AND CAST(stat AS INTEGER) < ?",
                       MIN_REPRESENTATIVE_SESSIONS);
}

}  // namespace

void drop_premature_statistics(sql::Connection& store) {
  if (!has_premature_statistics(store).value_or(false) || !store.set_busy_timeout(0)) return;
  const OnExit restore_handler([&] { (void)sql::install_store_busy_handler(store); });
  // Analysing the schema table makes the connection load the statistics again.
  (void)store.execute_script("DELETE FROM sqlite_stat1; ANALYZE sqlite_schema");
}

}  // namespace zarvick
