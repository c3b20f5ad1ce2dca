#pragma once

// "sessions.json" says, by session key, what OpenClaw knows of each legacy transcript beside it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "json/value.h"
#include "source/roots.h"

namespace zarvick::openclaw {

struct LegacyIndexEntry {
  std::string session_key;
  /// An object, unless the transcript has no entry.
  json::Value fields;

  /// The trimmed member, unless it is blank or no string.
  TextView text(std::string_view name) const { return trimmed_non_empty(fields[name].string()); }
  TextView title() const { return first_present(text("label"), text("displayName")); }
};

class LegacySessionIndex {
 public:
  /// Empty when the directory has no index. Of several entries for one transcript the latest counts.
  static Result<LegacySessionIndex> read(const ProviderRoots& roots, std::string_view session_dir);

  /// A blank entry for a transcript that the index does not name.
  const LegacyIndexEntry& entry_of(std::string_view transcript_path) const;

 private:
  void add(std::string session_key, json::Value fields);

  std::map<std::string, LegacyIndexEntry, std::less<>> by_file_name_;
  LegacyIndexEntry blank_;
};

/// Spares the catalog reads of a directory's transcripts from each parsing its index. Any thread may use it.
class LegacyIndexCache {
 public:
  /// Reads the index unless its file is as it was the last time.
  Result<std::shared_ptr<const LegacySessionIndex>> get(const ProviderRoots& roots, std::string_view session_dir);

 private:
  struct Cached {
    std::optional<FileStat> status;
    std::shared_ptr<const LegacySessionIndex> index;
  };

  std::mutex mutex_;
  std::map<std::string, Cached> by_path_;
};

}  // namespace zarvick::openclaw
