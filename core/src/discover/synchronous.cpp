/*
 * Lowers or raises a connection to level 1 and puts the former level back on destruction; a guard
 * that found level 1 already set holds no connection and restores nothing.
 */
#include "discover/synchronous.h"

namespace zarvick {
namespace {

constexpr int64_t NORMAL = 1;

Result<void> set_level(sql::Connection& connection, int64_t level) {
  return connection.execute_script(fmt::format("PRAGMA synchronous = {}", level));
}

}  // namespace

Result<SynchronousNormal> SynchronousNormal::begin(sql::Connection& connection) {
  const auto level = TRY(connection.one<int64_t>("PRAGMA synchronous"));
  if (level == NORMAL) return SynchronousNormal(nullptr, level);
  TRY(set_level(connection, NORMAL));
  return SynchronousNormal(&connection, level);
}

SynchronousNormal::~SynchronousNormal() {
  // A destructor cannot return the error, so it is dropped.
  if (changed_) (void)set_level(*changed_, previous_level_);
}

}  // namespace zarvick
