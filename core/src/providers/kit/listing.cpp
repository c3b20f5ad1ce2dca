/*
 * Finds the files and directories that a source offers under its configured roots and turns them
 * into sorted candidates. Listings start from `usable_roots`, drop roots outside the path filter,
 * and treat a missing root as empty rather than as an error. Paths below a root pass
 * `ensure_rooted` before they are used. The candidates are then put in order, without repeats, by
 * `sorted_by_locator` or `latest_first`.
 */
#include "providers/kit/listing.h"

#include <algorithm>
#include <iterator>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/text.h"
#include "providers/kit/reading.h"
#include "transcript/locator.h"
#include "transcript/root_entries.h"

namespace zarvick::kit {

// A root error recorded for the source fails the call before any root is handed out. The span owns
// no strings, so it must not outlive what it views.
Result<std::span<const std::string>> usable_roots(const ProviderRoots& roots, std::string_view source) {
  if (const auto error = roots.root_error(source)) return fail("{}", *error);
  return roots.configured_roots(source);
}

bool is_selected(const ProviderContext& context, std::string_view path) {
  return !root_is_outside(context.path_filter, path);
}

Result<std::vector<std::string>> existing_roots(const ProviderContext& context, const Label& label) {
  std::vector<std::string> existing;
  for (const auto& root : TRY(usable_roots(context.roots, label.source))) {
    if (!is_selected(context, root)) continue;
    // Only "not found" leaves a root out; any other failure to look at it ends the listing with an
    // error that names the root.
    if (TRY(in_root_context(unless_not_found(stat_path(root)), label, root))) existing.push_back(root);
  }
  return existing;
}

Result<std::vector<std::string>> rooted_subdirectories(const ProviderRoots& roots, std::string_view source,
                                                       std::string_view directory) {
  std::vector<std::string> directories;
  // Existence is tested first, so a missing directory gives an empty list and never reaches the
  // root check.
  if (!TRY(entry_exists(directory))) return directories;
  TRY(ensure_rooted(roots, source, directory));
  for (auto& entry : TRY(list_directory(directory))) {
    TRY(check_sweep_cancelled());
    // Applies to files as well as directories, so a single entry that fails the check fails the
    // whole listing.
    TRY(ensure_rooted(roots, source, entry.path));
    if (is_directory(entry.path)) directories.push_back(std::move(entry.path));
  }
  return directories;
}

Result<std::vector<std::string>> subdirectories_of_roots(const ProviderContext& context, std::string_view source) {
  std::vector<std::string> directories;
  for (const auto& root : TRY(usable_roots(context.roots, source))) {
    // A root that cannot be looked at fails the listing, as does an entry below it.
    if (!is_selected(context, root) || !TRY(unless_not_found(stat_path(root)))) continue;
    std::ranges::move(TRY(rooted_subdirectories(context.roots, source, root)), std::back_inserter(directories));
  }
  return directories;
}

Result<DiscoveryCandidate> file_candidate(std::string_view source, std::string_view path) {
  return stamped_candidate(source, path, TRY(stat_regular_file(path)));
}

// `file_candidate` does not check the roots itself, so a path that has not been checked yet should
// come through here.
Result<DiscoveryCandidate> rooted_file_candidate(const ProviderRoots& roots, std::string_view source,
                                                 std::string_view path) {
  TRY(ensure_rooted(roots, source, path));
  return file_candidate(source, path);
}

// Looks at the entry itself, where `entry_exists` follows symbolic links: a link whose target is
// gone has a status here but does not exist there.
Result<std::optional<FileStat>> entry_status(std::string_view path) {
  return with_context(unless_not_found(lstat_path(path)), "{}", utf8_lossy(path));
}

Result<bool> entry_exists(std::string_view path) {
  return TRY(with_context(unless_not_found(stat_path(path)), "{}", utf8_lossy(path))).has_value();
}

// The sort is stable, so among candidates with the same locator the one that came first in the
// input survives. `unique` only finds neighbours and therefore needs the sort before it.
Candidates sorted_by_locator(Candidates candidates) {
  std::ranges::stable_sort(candidates, {}, &DiscoveryCandidate::locator);
  const auto repeats = std::ranges::unique(candidates, {}, &DiscoveryCandidate::locator);
  candidates.erase(repeats.begin(), repeats.end());
  return candidates;
}

// Repeats go before the limit is applied, so they use up no places. The second stable sort leaves
// equal times in locator order: a at 5, b at 9 and c at 5 with a limit of 2 give b, a.
Candidates latest_first(Candidates candidates, std::optional<size_t> limit) {
  candidates = sorted_by_locator(std::move(candidates));
  std::ranges::stable_sort(candidates, std::greater(), &DiscoveryCandidate::activity_ms);
  if (limit && *limit < candidates.size()) candidates.resize(*limit);
  return candidates;
}

// Fills in only what the candidate and the id tell; the other fields keep their defaults for the
// caller to set.
CatalogSession shallow_session(const DiscoveryCandidate& candidate, std::string_view session_id) {
  return {.source = candidate.source,
          .session_id = std::string(session_id),
          .raw_path = candidate.locator,
          .source_stamp = candidate.stamp};
}

}  // namespace zarvick::kit
