#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

// SQLite names a database's log and shared memory after its path, not its file. Two files at one path, each open on
// a connection of this process, would share them: the later connection's set-up of the shared memory truncates the
// earlier one's mapping, which then dies of SIGBUS at its next read, and both would write one log. So the connections
// of this process to one path are all on one file, whatever replaces it meanwhile. A connection that stays open for
// long on its file can instead give way: the claim on a new file at its path closes it, and waits only for the others,
// which are calls that end.
//
// SQLite copies the log into the file and deletes it only as the last connection to the file closes, and only one that
// may write can. So a writer that closes while other connections of this process read its file stays open, unused,
// until they have closed, and is then the last (`park_until_last`).

namespace zarvick {

struct StoreFileIdentity {
  uint64_t device;
  uint64_t inode;

  bool operator==(const StoreFileIdentity&) const = default;
};

/// "{path} went away as it was opened", as not found: the path no longer names the file that a connection opened.
Error store_went_away(std::string_view path);

/// A connection's claim on its file, released as it is destroyed.
class StoreFileClaim {
 public:
  StoreFileClaim(std::string path, StoreFileIdentity file, bool writer)
      : path_(std::move(path)), file_(file), writer_(writer) {}
  StoreFileClaim(const StoreFileClaim&) = delete;
  StoreFileClaim& operator=(const StoreFileClaim&) = delete;
  ~StoreFileClaim();

  const std::string& path() const { return path_; }
  StoreFileIdentity file() const { return file_; }

 private:
  friend class FileClaims;

  const std::string path_;
  const StoreFileIdentity file_;
  /// Until it leaves as one.
  bool writer_;
};

/// Held by a connection to the database at `path` (SQLite's full name for it) that is open on `file`, until it has
/// closed. While connections of this process are open on another file at that path, first calls `make_way`, which may
/// close some, and then waits for the rest to close, as long as a busy store is waited for, and then fails busy.
/// When none of this process is open at the path, has `admit` look at what lies beside the file first, one claim at a
/// time at that path, and fails as it does: claims at other paths go on meanwhile. A `writer` is a connection that may
/// write.
Result<std::shared_ptr<StoreFileClaim>> claim_store_file(std::string_view path, StoreFileIdentity file,
                                                         void (*make_way)(),
                                                         Result<void> (*admit)(std::string_view, StoreFileIdentity),
                                                         bool writer);

/// Whether a connection of this process holds a claim at `path`. Another thread may claim or release it right after.
bool claimed_here(std::string_view path);

/// What a closing writer leaves open of this process's connections to its file.
struct ClaimCompany {
  /// Itself left out.
  size_t connections = 0;
  size_t writers = 0;
  bool parked = false;
};

/// For a writer as it closes: counts it as a writer no more, and answers who else is there.
ClaimCompany leave_as_writer(StoreFileClaim& claim);

/// Keeps a writer that has left, and holds `claim`, open until every other connection of this process to its file has
/// closed, and then closes it, on the thread of the last of them. Unless one is parked already: then closes it now.
void park_until_last(const StoreFileClaim& claim, sql::Connection connection);

/// For a connection to the database at `path` that holds its claim: until the answer is destroyed, a claim on another
/// file at that path calls `give_way` once, on the claiming thread and without waiting, which should close that
/// connection; the claim then waits only for the rest. Null when nothing holds a claim at `path`.
std::shared_ptr<const void> give_way_to_replacement(std::string_view path, std::function<void()> give_way);

/// Has the connections to `file` at `path` that give way to a replacement do so now, on the calling thread.
void make_way_on(std::string_view path, StoreFileIdentity file);

}  // namespace zarvick
