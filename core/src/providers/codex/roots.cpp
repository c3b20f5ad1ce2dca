/*
 * Finds the rollouts below the two rollout roots of a Codex home and names the other files kept
 * there. A rollout may be plain or compressed, so names are tested without their ".zst", and
 * filter entries are turned into the form that a walk looks for. Collecting takes the narrowest
 * way that the filter allows: nothing, a look-up of named files in the remembered walk, a pruned
 * walk, or the whole root. What was known but is no longer found is worked out separately, under
 * the same filter.
 */
#include "providers/codex/roots.h"

#include <algorithm>
#include <deque>
#include <iterator>

#include "base/path.h"
#include "base/text.h"
#include "ingest/source_files.h"
#include "providers/codex/descriptor.h"
#include "providers/codex/sqlite/pair.h"
#include "providers/kit/database/database_files.h"
#include "transcript/file.h"

namespace zarvick::codex {
namespace {

constexpr NameFilter ROLLOUT_NAMES{"rollout-", "jsonl"};
constexpr NameFilter COMPRESSED_NAMES{"rollout-", "zst"};

/// The path without a ".zst" extension, in place: every file under the rollout roots is tested at each sync.
std::string_view before_zst_extension(std::string_view path) {
  if (!path.ends_with(".zst") || !has_zst_extension(path)) return path;
  const std::string_view stem = *file_stem(path);
  // The stem is a view into `path`, so its end gives the length to keep: for
  // "/a/rollout-1.jsonl.zst" the stem starts at 3 and is 15 long, which leaves the 18 characters
  // of "/a/rollout-1.jsonl".
  return path.substr(0, static_cast<size_t>(stem.data() + stem.size() - path.data()));
}

std::string without_zst_extension(std::string_view path) { return std::string(before_zst_extension(path)); }

bool is_rollout(std::string_view path) { return ROLLOUT_NAMES.passes(before_zst_extension(path)); }

enum class Form { Plain, Compressed };

/// A filter's entry may name a rollout in either form, and means both.
Paths with_rollouts_as(Form form, Paths entries) {
  for (std::string& entry : entries) {
    // A folder or another file stays as it is, so it can still select what lies below it.
    if (!is_rollout(entry)) continue;
    entry = without_zst_extension(entry);
    if (form == Form::Compressed) entry = zst_sibling_path(entry);
  }
  // Entries for both forms of one rollout are now equal, and are merged here.
  sort_unique_paths(entries);
  return entries;
}

/// Of the root's rollouts, those that the entries name, in either form. A root's walk is kept for the whole sync once
/// the inventory has taken it, so this costs a look-up for each entry.
Result<Paths> collect_named_rollouts(std::string_view root, const Paths& named) {
  const SharedPaths found = TRY(recall_codex_rollouts(root));
  Paths paths;
  for (const std::string& path : named) {
    // The search needs the walk in `PathLess` order. A named file that does not exist is simply
    // not found, which is how the unchecked names of `rollouts_named_within` drop out.
    if (std::ranges::binary_search(*found, path, PathLess())) paths.push_back(path);
  }
  return paths;
}

Result<Paths> collect_selected_rollouts(std::string_view root, const Paths& entries) {
  const Paths plain_entries = with_rollouts_as(Form::Plain, entries);
  Paths paths = TRY(collect_matching_files_pruned(root, ROLLOUT_NAMES, plain_entries));
  const Paths compressed =
      TRY(collect_matching_files_pruned(root, COMPRESSED_NAMES, with_rollouts_as(Form::Compressed, entries)));
  paths.insert(paths.end(), compressed.begin(), compressed.end());
  // Rollouts that an entry names outright are added if they exist as plain files. The walks may
  // have returned them too, so the list is made unique afterwards.
  for (const std::string& entry : plain_entries) {
    if (path_starts_with(entry, root) && is_rollout(entry) && is_regular_transcript(entry)) paths.push_back(entry);
  }
  sort_unique_paths(paths);
  return paths;
}

}  // namespace

std::string codex_home(const ProviderRoots& roots) {
  const auto configured = roots.configured_roots(SOURCE);
  // The first configured root wins over the environment, which is what lets `roots_at_codex_home`
  // fix the home.
  return configured.empty() ? roots.home.env_or_home_relative(ROOT_VARIABLE, ".codex") : configured.front();
}

ProviderRoots roots_at_codex_home(std::string_view home) {
  ProviderRoots roots;
  roots.plugins[std::string(SOURCE)].roots.emplace_back(home);
  return roots;
}

std::array<std::string, 2> rollout_roots(std::string_view home) {
  return {join_path(home, "sessions"), join_path(home, "archived_sessions")};
}

bool is_under_rollout_roots(std::string_view path, std::string_view home) {
  return std::ranges::any_of(rollout_roots(home), [&](const auto& root) { return path_starts_with(path, root); });
}

std::string history_path(std::string_view home) { return join_path(home, "history.jsonl"); }

std::string session_index_path(std::string_view home) { return join_path(home, "session_index.jsonl"); }

Paths database_files(const std::string& database) {
  Paths files{database};
  std::ranges::move(kit::sidecar_paths(database), std::back_inserter(files));
  return files;
}

std::vector<std::string> codex_locator_roots(const ProviderRoots& roots) {
  const std::string home = codex_home(roots);
  Paths paths;
  std::ranges::move(rollout_roots(home), std::back_inserter(paths));
  // The databases by the names that the sweep found them under, which may spell their versions otherwise.
  const auto found = ok(locate_codex_sqlite_pair(roots));
  // A failed look-up counts as no pair, so the locator roots fall back to the default file names
  // instead of failing.
  const auto& pair = found ? found->pair : std::nullopt;
  const std::string databases[] = {pair ? pair->state_path : join_path(home, "state_5.sqlite"),
                                   pair ? pair->history_path : join_path(home, "thread_history_1.sqlite")};
  for (const std::string& database : databases) std::ranges::move(database_files(database), std::back_inserter(paths));
  return paths;
}

Result<SharedPaths> recall_codex_rollouts(std::string_view root) { return recall_files_sorted(root, is_rollout); }

std::optional<Paths> rollouts_named_within(const PathFilter& filter, std::string_view root) {
  if (!root_partially_selected(filter, root)) return std::nullopt;
  Paths named;
  for (const std::string& entry : *filter) {
    if (!path_starts_with(entry, root)) continue;
    // A folder may hold rollouts that no entry names, so a single such entry makes the list
    // incomplete and the caller has to walk.
    if (!is_rollout(entry)) return std::nullopt;
    named.push_back(without_zst_extension(entry));
    // Built from the plain path just added, so an entry in either form yields the same two names.
    named.push_back(zst_sibling_path(named.back()));
  }
  sort_unique_paths(named);
  return named;
}

Result<Paths> collect_codex_rollouts(std::string_view root, const PathFilter& filter) {
  if (root_is_outside(filter, root)) return Paths();
  // Must come before the partial selection below, which is also true for these filters but walks
  // the root.
  if (const auto named = rollouts_named_within(filter, root)) return collect_named_rollouts(root, *named);
  if (root_partially_selected(filter, root)) return collect_selected_rollouts(root, *filter);
  return collect_files_sorted(root, is_rollout);
}

Paths collect_vanished_codex_rollouts(const Paths& known, const std::string& root, const Paths& found,
                                      const PathFilter& filter) {
  if (root_is_outside(filter, root)) return {};
  // By the names that the sync state keeps, without a copy of those that are UTF-8 already.
  std::deque<std::string> renamed;
  // Views into `found` or into `renamed`. The latter is a deque because adding to its end leaves
  // earlier strings where they are; a vector could move them and leave the views dangling.
  std::vector<std::string_view> present;
  present.reserve(found.size());
  for (const std::string& path : found) {
    present.push_back(is_valid_utf8(path) ? std::string_view(path) : renamed.emplace_back(utf8_lossy(path)));
  }
  // Sorted anew by bytes, the order that the search below uses; `found` may be in another order,
  // and renaming can change it too.
  std::ranges::sort(present);
  Paths vanished;
  for (const std::string& path : known) {
    if (path_is_within(path, root) && !std::ranges::binary_search(present, path)) vanished.push_back(path);
  }
  if (!root_partially_selected(filter, root)) return vanished;

  const Paths entries = with_rollouts_as(Form::Plain, *filter);
  // Under a partial filter, a path may be missing from `found` just because it was not looked for,
  // so those that no entry covers are not reported as vanished.
  std::erase_if(vanished, [&](const auto& path) { return !path_matches_root_entry(entries, path, ROLLOUT_NAMES); });
  return vanished;
}

}  // namespace zarvick::codex
