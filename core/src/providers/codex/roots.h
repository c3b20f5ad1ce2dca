#pragma once

// What Codex keeps in its home, ~/.codex:
//
//     sessions/{year}/{month}/{day}/rollout-{…}.jsonl   a thread's rollout, perhaps compressed as ".jsonl.zst"
//     archived_sessions/…                               the same, once the thread is archived
//     history.jsonl                                     every prompt typed
//     session_index.jsonl                               the names given to threads
//     state_5.sqlite, thread_history_1.sqlite           the threads again, as Codex itself pages through them

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "source/roots.h"
#include "transcript/walk.h"

namespace zarvick::codex {

/// Moves the home.
inline constexpr std::string_view ROOT_VARIABLE = "CODEX_HOME";

std::string codex_home(const ProviderRoots& roots);
/// Roots whose Codex home is `home`, whatever the environment says.
ProviderRoots roots_at_codex_home(std::string_view home);

/// "sessions", then "archived_sessions".
std::array<std::string, 2> rollout_roots(std::string_view home);
bool is_under_rollout_roots(std::string_view path, std::string_view home);
std::string history_path(std::string_view home);
std::string session_index_path(std::string_view home);

/// The database, then the files that SQLite may keep beside it, which lie beside the file that a link leads to.
Paths database_files(const std::string& database);
/// The rollout roots and the files of the two databases.
std::vector<std::string> codex_locator_roots(const ProviderRoots& roots);

/// When the filter selects part of the root and each of its entries there names a rollout, as the files that changed
/// since the last sweep do: those rollouts in both forms, in path order, whether they exist or not. Absent when an
/// entry there is a folder or another file, and for a root that the filter selects whole or not at all.
std::optional<Paths> rollouts_named_within(const PathFilter& filter, std::string_view root);
/// The rollouts below `root` that the filter selects, plain and compressed, in path order.
Result<Paths> collect_codex_rollouts(std::string_view root, const PathFilter& filter = {});
/// Every rollout below `root`, shared with the sync's memo.
Result<SharedPaths> recall_codex_rollouts(std::string_view root);
/// Of the `known` rollouts, those below `root` that the filter selects and that are not among those `found` now.
Paths collect_vanished_codex_rollouts(const Paths& known, const std::string& root, const Paths& found,
                                      const PathFilter& filter);

}  // namespace zarvick::codex
