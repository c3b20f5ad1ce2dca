#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hash.h"
#include "base/path.h"
#include "base/text.h"
#include "json/value.h"
#include "source/connector.h"

namespace zarvick::junie {

/// A root's list of its sessions, with a title, a directory and times for each. Sessions can do without it, so an
/// index that cannot be used is not an error: it has an issue, and no entries.
struct Index {
  /// The code of the diagnostic that says why the file was not used.
  TextView issue;
  /// The file and its content, when it was read whole.
  std::optional<std::string> path;
  std::string bytes;
  /// The size of a file that was too large to read.
  std::optional<uint64_t> excessive_size;

  std::map<std::string, json::Value, std::less<>> entries;
  std::set<std::string, std::less<>> repeated_ids;

  /// Null when the session is not listed. Fails when it is listed twice.
  Result<json::Value> entry(std::string_view native_id) const;

  /// Adds all that is known of the file, so that a fingerprint changes when it does.
  void add_to(Sha256& hash) const;
};

/// Reads the index of each root once. Any thread may use it.
class IndexCache {
 public:
  /// A file that this call reads is added to `counters`, when they are given.
  Result<std::shared_ptr<const Index>> load(const ProviderRoots& roots, std::string_view root,
                                            ProviderCounters* counters = nullptr);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Index>, PathLess> by_root_;
};

}  // namespace zarvick::junie
