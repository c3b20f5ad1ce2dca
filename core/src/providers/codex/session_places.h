#pragma once

#include <map>
#include <optional>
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
/// the sync state keeps them for its lines. Looked up where the sync state holds them, with this sync's changes beside.
class SessionPlaces {
 public:
  /// `state` must outlive the places.
  explicit SessionPlaces(const SyncState& state);
  /// Does nothing when the places are those that were loaded.
  void store_in(SyncState& state);

  void remember(const std::string& session_id, std::string_view cwd, TextView branch);
  void forget(const std::string& session_id);

  SessionIds sessions() const;
  TextView cwd(std::string_view session_id) const;
  TextView branch(std::string_view session_id) const;

 private:
  /// By session, a text set by this sync, or none for one that it forgot.
  using Changes = std::map<std::string, std::optional<std::string>, std::less<>>;

  struct Places {
    std::string_view section;
    Changes changes;
  };

  TextView text_in(const Places& places, std::string_view session_id) const;
  void set(Places& places, const std::string& session_id, TextView text);
  void store(SyncState& state, Places& places) const;

  const SyncState& state_;
  Places cwds_;
  Places branches_;
  /// Whether a section is missing or holds something other than texts, which storing drops.
  bool rewrite_;
};

}  // namespace zarvick::codex
