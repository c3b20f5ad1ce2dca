#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"
#include "sweep/fingerprint.h"

// What the last clean sweep found in the inventory of each source whose sweep can be handed the files that changed:
// a file beside the sync state, "zarvick.db.sync-inventory" for "zarvick.db". It is saved after the marker records
// that sweep's fingerprint, and holds each such source's part of that fingerprint, which ties it to the marker: a
// record whose part is not the one the marker holds says nothing. Losing or damaging it costs only a sweep of every
// file, so it is written without a sync to the disk.

namespace zarvick {

/// What the sources' files decide from that the change feed does not follow: the cursors and the continuity evidence,
/// which another writer can drop without moving the feed's head. Counted whole, which SQLite does from each b-tree's
/// pages without visiting its rows.
struct UnfollowedRows {
  uint64_t cursors = 0;
  uint64_t continuity_evidence = 0;

  bool operator==(const UnfollowedRows&) const = default;
};

Result<UnfollowedRows> count_unfollowed_rows(sql::Connection& store);

struct SweptInventory {
  struct Source {
    /// The source's part of the fingerprint that the pairs were taken with.
    std::string part;
    /// Sorted by key, one for each.
    std::vector<InventoryPair> pairs;
  };
  /// As the sweep left them.
  UnfollowedRows rows;
  std::map<std::string, Source, std::less<>> sources;
};

std::string swept_inventory_path(std::string_view database_path);

/// Absent when the file is missing, damaged or of another format.
std::optional<SweptInventory> read_swept_inventory(std::string_view path);

/// Replaces the file with the files and parts of the fingerprint's sources that keep them, and the rows of each that
/// the store holds now. `last` is the record that this replaces, which tells the files dated past the look that the
/// last sync found as this one does.
Result<void> write_swept_inventory(std::string_view path, const SourceFingerprint& fingerprint, sql::Connection& store,
                                   const SweptInventory* last = nullptr);

/// The locators and paths of `now` whose pairs are new or differ from those of `then`, in key order; absent when a
/// file of `then` is not in `now`, since a file that went is none of the files that a filter can name.
std::optional<std::vector<std::string>> changed_files(const InventoryFiles& now, std::span<const InventoryPair> then);

}  // namespace zarvick
