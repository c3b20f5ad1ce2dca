#include "sql/checkpoint.h"

namespace zarvick::sql {

Result<CheckpointCounters> wal_checkpoint_pragma(Connection& store, std::string_view mode) {
  return store.one<CheckpointCounters>(fmt::format("PRAGMA wal_checkpoint({})", mode));
}

}  // namespace zarvick::sql
