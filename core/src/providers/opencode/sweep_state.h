#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/kit/state_section.h"
#include "providers/opencode/format.h"
#include "source/sweep.h"

namespace zarvick::opencode {

inline constexpr std::string_view SESSIONS_SECTION = "opencode_sessions_v1";
inline constexpr std::string_view STORES_SECTION = "opencode_stores_v1";
inline constexpr std::string_view TREE_SESSIONS_SECTION = "opencode_tree_sessions_v1";

/// What the sweeps of databases and of the storage directory share.
///
/// A session's entry is "{kinds}:{stamp}". The kinds say what the store held after the session was written: "e" for
/// events, "m" for markers, "r" for the edge to its parent. A session that has lost any of them is read again.
class SweepState {
 public:
  explicit SweepState(SweepContext& context);
  SweepState(const SweepState&) = delete;
  /// Saves the sections, also after a failure: the sessions written until then keep their entries.
  ~SweepState();

  SweepContext& context;
  /// By "{store key}:{session id}".
  kit::StateSection sessions;
  /// The stamps of the databases whose sessions all have entries, by store key.
  kit::StateSection stores;
  /// By the path of the session's file.
  kit::StateSection tree_sessions;

  /// Whether the store still holds what `entry` says of the session, and no repair has selected it.
  Result<bool> is_intact(TextView entry, std::string_view session_id);
  /// The same, and the entry has this stamp.
  Result<bool> is_unchanged(TextView entry, std::string_view session_id, std::string_view stamp);

  /// Replaces the session's rows and answers the prompts that were new.
  Result<uint64_t> write(const SessionRecord& record, std::string_view raw_path);
  /// The entry of a session that was just written.
  Result<std::string> entry_for(std::string_view session_id, std::string_view stamp);

 private:
  /// The kinds of every stored session, read when they are first needed.
  std::optional<std::map<std::string, std::string, std::less<>>> stored_kinds_;
};

}  // namespace zarvick::opencode
