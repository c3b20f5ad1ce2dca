#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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
  /// "{count}:{sum of the sizes that the stamps end in}:{sum of hashes}".
  std::string text() const;

 private:
  uint64_t count_ = 0;
  uint64_t size_sum_ = 0;
  uint64_t hash_sum_ = 0;
};

/// Names the generations of every parser in the table.
std::string ingest_generation_fingerprint(SourceTable sources);

/// What a sync's decisions rest on, whole and by source.
struct SourceFingerprint {
  /// The ingest generation, the sources' settings and the digest of their inventories, joined by "/".
  std::string text;
  /// By source: the ingest generation, the source's settings and the digest of its own inventory (its plugin roots, its
  /// extra inventory and its connector's candidates, with the identity of every file whose status these asked for).
  /// A file that two sources asked for is in the parts of both.
  std::map<std::string, std::string, std::less<>> parts;
};

/// Fails when any connector's inventory does. Inside a `StatusMemoScope`, the digests hold the whole status of every
/// file that the inventories stamped, since the sync's decisions rest on those statuses.
Result<SourceFingerprint> catalog_source_fingerprint(SourceTable sources, const ProviderContext& context,
                                                     const Connectors& connectors);

}  // namespace zarvick
