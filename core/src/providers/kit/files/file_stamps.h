#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "source/connector.h"
#include "source/sweep.h"

namespace zarvick::kit {

/// A sweep's changes to the stamps of the files that it has read completely and committed, by locator. It looks up
/// only the files that it is asked about, so that a sweep of a few files costs what they cost. Nothing reaches the
/// sync state before `save`. Without a section it remembers nothing.
class FileStamps {
 public:
  FileStamps(SweepContext& context, std::string_view source, std::string_view section, std::string_view version_tag);

  /// Drops the stamps of the files that are no longer found: of all files, or under a filter only of its paths, since
  /// the filter's walk proves nothing of the others.
  void keep_only(const Candidates& candidates, const PathFilter& filter);

  /// Whether this version of the plugin has read the file at this stamp, and its session is stored and not in repair.
  Result<bool> is_unchanged(std::string_view locator, std::string_view stamp) const;

  void settle(const std::string& locator, std::string_view stamp, std::string_view session_id);
  /// The file is to be read again by the next sweep.
  void unsettle(const std::string& locator);

  void save();

 private:
  SweepContext& context_;
  std::string_view source_;
  std::string_view section_;
  std::string_view version_tag_;
  std::map<std::string, json::Value, std::less<>> settled_;
  /// Final for this sweep, even if the file is settled again.
  std::vector<std::string> forgotten_;
};

}  // namespace zarvick::kit
