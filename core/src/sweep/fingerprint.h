#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "source/connector.h"
#include "source/descriptor.h"

// How a sync knows, without opening a transcript, that neither its sources nor its own parsers have changed.

namespace zarvick {

/// A digest of inventory records that does not depend on their order.
class InventoryDigest {
 public:
  void fold_inventory_record(std::string_view label, std::string_view locator, std::string_view stamp);
  /// Folds what a stamp leaves out of a file's status: its identity and change time.
  void fold_file_identity(std::string_view path, const FileStat& status);
  /// Folds all that `other` folded.
  void fold_digest(const InventoryDigest& other);
  /// Takes out all that `other` folded, which this folded before.
  void withdraw_digest(const InventoryDigest& other);
  /// "{count}:{sum of the sizes that the stamps end in}:{sum of hashes}".
  std::string text() const;
  uint64_t hash_sum() const { return hash_sum_; }

 private:
  uint64_t count_ = 0;
  uint64_t size_sum_ = 0;
  uint64_t hash_sum_ = 0;
};

/// Names the generations of every parser in the table.
std::string ingest_generation_fingerprint(SourceTable sources);

/// One file of a source's inventory: the hash of its locator or path, and the sum of the digests of its records and
/// of its identity, so that the pair changes whenever the file's part of the source's digest does.
struct InventoryPair {
  uint64_t key = 0;
  uint64_t digest = 0;

  bool operator==(const InventoryPair&) const = default;
};

/// Whether a file may yet be rewritten within the tick of its times that the look saw.
enum class Recency {
  Settled,
  /// A time lies within two seconds before the look.
  Near,
  /// A time lies past the look, and none near it: the file's clock or the machine's is off, which says nothing of when
  /// the file was written, so the file is recent only until a sync has seen it unchanged.
  Ahead,
};

/// The files of one source's inventory, for a source whose sweep can be handed the files that changed.
class InventoryFiles {
 public:
  struct File {
    InventoryPair pair;
    /// Lies in what the files keep, once settled.
    std::string_view locator;
    /// Whether `locator` lies in what the files keep already.
    bool is_copied = false;
  };

  /// Keeps a copy of the locator.
  void add(std::string_view locator, uint64_t digest, Recency recency = Recency::Settled);
  /// The same for a locator that lives until `settle`, which copies it only where no file of the same key has a copy,
  /// and whose `recalled_path_hash` is known: for the paths that the status memo keeps, which it has hashed, and most
  /// of which a record of the same file has copied already.
  void add_borrowed(std::string_view locator, uint64_t locator_hash, uint64_t digest,
                    Recency recency = Recency::Settled);
  /// Takes out the digest that `add_borrowed` added for the locator, and the recency that it noted.
  void withdraw(std::string_view locator, uint64_t locator_hash, uint64_t digest, Recency recency);
  /// Room for this many files more.
  void reserve(size_t more);
  /// Moves in the files of `other`, with what keeps their locators, as if they had been added here.
  void take_files_of(InventoryFiles&& other);
  /// Sorts the files by key and sums the digests of one key, once the inventory is complete. Files may be added and
  /// taken after that, until the files settle again: the files settled stay so, and only the others are sorted.
  void settle();

  /// Sorted by key, one for each, once settled.
  std::span<const File> files() const { return files_; }
  /// The pair to record for the next sync: one whose digest no look can give for a file that is recent, so that the
  /// next sync counts it as changed and its source decides it. A file dated past the look that `last`, the pairs
  /// that the last sync recorded, holds as this look found it (as recent or not) has been seen unchanged, and is
  /// recorded as it is.
  InventoryPair recorded_pair(const File& file, std::span<const InventoryPair> last = {}) const;
  /// Whether any file is dated past the look, for which the last sync's record is worth reading.
  bool has_files_ahead() const { return !ahead_.empty(); }
  /// Whether a file dated past the look is not held by `last` as this look found it: no sync has seen it unchanged
  /// yet, so its source is to decide it once more.
  bool has_files_ahead_unseen(std::span<const InventoryPair> last) const;

 private:
  /// A file's key, from the hash that the status memo keys its locator by.
  static uint64_t key_of(uint64_t locator_hash);
  std::string_view copied(std::string_view locator);
  void push(File file, Recency recency);

  std::vector<File> files_;
  /// How many of the first files are settled: sorted, one for each key, each with its copy.
  size_t settled_ = 0;
  /// The keys of the files that are recent, near the look or past it, sorted once settled; seldom any.
  std::vector<uint64_t> recent_;
  std::vector<uint64_t> ahead_;
  /// The locators, in pieces that never move, since the files hold views into them.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> locators_ =
      std::make_unique<std::pmr::monotonic_buffer_resource>();
  /// Those of the files taken from others.
  std::vector<std::unique_ptr<std::pmr::monotonic_buffer_resource>> taken_locators_;
};

/// How near to the moment of the inventory's look a file's modification or change time lies, or past it, for the file
/// to be recent: a rewrite of the same size within the same tick of a clock as coarse as two seconds keeps every stamp.
inline constexpr int64_t RECENT_FILE_NS = 2'000'000'000;

/// For tests of which files a sync hands on: while it lives, the calling thread's fingerprints take their look to come
/// this much later than the clock says, so that the files written just before are not recent.
class [[nodiscard]] LaterLookScope {
 public:
  explicit LaterLookScope(int64_t delay_ns);
  LaterLookScope(const LaterLookScope&) = delete;
  LaterLookScope& operator=(const LaterLookScope&) = delete;
  ~LaterLookScope();
};

/// For tests that the inventories give the same taken side by side: while it lives, the calling thread's fingerprints
/// take every connector's inventory on that thread, one after another.
class [[nodiscard]] InventoriesInTurnScope {
 public:
  InventoriesInTurnScope();
  InventoriesInTurnScope(const InventoriesInTurnScope&) = delete;
  InventoriesInTurnScope& operator=(const InventoriesInTurnScope&) = delete;
  ~InventoriesInTurnScope();
};

/// What a sync's decisions rest on, whole and by source.
struct SourceFingerprint {
  /// The ingest generation, the sources' settings and the digest of their inventories, joined by "/".
  std::string text;
  /// By source: the ingest generation, the source's settings and the digest of its own inventory (its plugin roots, its
  /// extra inventory and its connector's candidates, with the identity of every file whose status these asked for).
  /// A file that two sources asked for is in the parts of both.
  std::map<std::string, std::string, std::less<>> parts;
  /// By source, for each source whose sweep is handed the files that changed (`SweepHooks::sweeps_changed_files`).
  std::map<std::string, InventoryFiles, std::less<>> files;
};

/// The ingest generation and the settings of a part, without the digest of the source's inventory.
std::string_view part_without_inventory(std::string_view part);

/// Fails when any connector's inventory does. Inside a `StatusMemoScope`, the digests hold the whole status of every
/// file that the inventories stamped, since the sync's decisions rest on those statuses, and the inventories of the
/// connectors that walk files are taken side by side: the first on the calling thread, and each other one that has a
/// root to walk on a thread of its own, with a memo of its own that the calling thread's memo then takes over.
Result<SourceFingerprint> catalog_source_fingerprint(SourceTable sources, const ProviderContext& context,
                                                     const Connectors& connectors);

}  // namespace zarvick
