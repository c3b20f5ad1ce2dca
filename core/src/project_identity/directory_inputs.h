#pragma once

#include "sql/connection.h"

// The store remembers what the key of each directory that a session names was derived from, so that a refresh can
// leave alone the sessions whose rows and directories' inputs are as they were.

namespace zarvick {

/// Whether a record exists and every directory's inputs in it still hold.
Result<bool> directory_inputs_hold(sql::Connection& store);

/// Records the inputs of the directories that the thread's `GitLookupScope` has examined. `replace` drops all other
/// records, which only a refresh that looked at every session may do; otherwise a directory already recorded keeps
/// its record, which the last check found to hold.
Result<void> record_directory_inputs(sql::Connection& store, bool replace);

}  // namespace zarvick
