#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

// SQLite names a database's log and shared memory after its path, not its file. Two files at one path, each open on
// a connection of this process, would share them: the later connection's set-up of the shared memory truncates the
// earlier one's mapping, which then dies of SIGBUS at its next read, and both would write one log. So the connections
// of this process to one path are all on one file, whatever replaces it meanwhile. A connection that stays open for
// long on its file can instead give way: the claim on a new file at its path closes it, and waits only for the others,
// which are calls that end.

namespace zarvick {

struct StoreFileIdentity {
  uint64_t device;
  uint64_t inode;

  bool operator==(const StoreFileIdentity&) const = default;
};

/// Held by a connection to the database at `path` (SQLite's full name for it) that is open on `file`, until it has
/// closed. While connections of this process are open on another file at that path, first calls `make_way`, which may
/// close some, and then waits for the rest to close, as long as a busy store is waited for, and then fails busy.
Result<std::shared_ptr<const void>> claim_store_file(std::string_view path, StoreFileIdentity file, void (*make_way)());

/// For a connection to the database at `path` that holds its claim: until the answer is destroyed, a claim on another
/// file at that path calls `give_way` once, on the claiming thread and without waiting, which should close that
/// connection; the claim then waits only for the rest. Null when nothing holds a claim at `path`.
std::shared_ptr<const void> give_way_to_replacement(std::string_view path, std::function<void()> give_way);

/// Has the connections to `file` at `path` that give way to a replacement do so now, on the calling thread.
void make_way_on(std::string_view path, StoreFileIdentity file);

}  // namespace zarvick
