#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/kit/state_section.h"
#include "source/connector.h"
#include "source/sweep.h"

namespace zarvick::kit {

/// A sweep's working copy of the stamps of the files that it has read completely and committed, by locator.
/// Nothing reaches the sync state before `save`. Without a section it remembers nothing.
class FileStamps {
 public:
  FileStamps(SweepContext& context, std::string_view source, std::string_view section, std::string_view version_tag);

  /// Drops the stamps of the files that are no longer found.
  void keep_only(const Candidates& candidates);

  /// Whether this version of the plugin has read the file at this stamp, and its session is stored and not in repair.
  Result<bool> is_unchanged(std::string_view locator, std::string_view stamp) const;

  void settle(const std::string& locator, std::string_view stamp, std::string_view session_id);
  /// The file is to be read again by the next sweep.
  void unsettle(const std::string& locator) { entries_.forget(locator); }

  void save();

 private:
  SweepContext& context_;
  std::string_view source_;
  bool is_kept_;
  std::string_view version_tag_;
  StateSection entries_;
};

}  // namespace zarvick::kit
