#pragma once

#include <map>
#include <set>
#include <string>

#include "base/text.h"

namespace zarvick {
class SyncState;
}

namespace zarvick::codex {

using SessionIds = std::set<std::string, std::less<>>;
using TextsBySession = std::map<std::string, std::string, std::less<>>;

TextView text_of(const TextsBySession& texts, std::string_view session_id);

/// The directory and the branch of each session, as its rollout gave them. The prompt history file has neither, so
/// the sync state keeps them for its lines.
class SessionPlaces {
 public:
  explicit SessionPlaces(const SyncState& state);
  /// Does nothing when the places are those that were loaded.
  void store_in(SyncState& state) const;

  void remember(const std::string& session_id, std::string_view cwd, TextView branch);
  void forget(const std::string& session_id);

  SessionIds sessions() const;
  TextView cwd(std::string_view session_id) const;
  TextView branch(std::string_view session_id) const;

 private:
  TextsBySession cwds_;
  TextsBySession branches_;
  /// Whether they differ from the sections in the sync state.
  bool changed_;
};

}  // namespace zarvick::codex
