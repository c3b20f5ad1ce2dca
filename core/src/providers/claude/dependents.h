#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/connection.h"

// What a sweep of a few files must decide besides them. A transcript's decision rests on the sessions that it stands
// for or that its edges lead to; reading one file can write those of other files, such as another file of the same
// session, a subagent's journal and its parent session, or the other end of an edge.

namespace zarvick::claude {

/// Follows the sessions written since it began, through the change feed, to the transcripts tied to them.
class DependentTranscripts {
 public:
  /// Call before the sweep writes anything.
  static Result<DependentTranscripts> begin(sql::Connection& store);

  /// A transcript that stood for a session before the sweep wrote it, which the store no longer tells once it does.
  void note(std::string locator) { noted_.push_back(std::move(locator)); }

  /// The locators of the transcripts tied to the sessions written since the last call, in order, each once, less
  /// those in `decided`.
  Result<std::vector<std::string>> take(sql::Connection& store, const std::set<std::string, std::less<>>& decided);

 private:
  explicit DependentTranscripts(uint64_t since) : since_(since) {}

  uint64_t since_;
  std::vector<std::string> noted_;
};

}  // namespace zarvick::claude
