#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/text.h"
#include "providers/kit/label.h"
#include "source/connector.h"

// The steps from a plugin's roots to its candidates. What cannot be read fails the listing, so that an unreadable
// directory is never taken for an empty one.

namespace zarvick::kit {

/// The source's configured roots; fails with its root error when it has one.
Result<std::span<const std::string>> usable_roots(const ProviderRoots& roots, std::string_view source);

/// Whether the run has no path filter, or one of the filter's paths and `path` lie one under the other.
bool is_selected(const ProviderContext& context, std::string_view path);

/// Wraps an error in "{name} root {root}".
template <class T>
Result<T> in_root_context(Result<T> result, const Label& label, std::string_view root) {
  return result ? std::move(result) : with_context(std::move(result), "{} root {}", label.name, utf8_lossy(root));
}

/// The usable roots that are selected and exist. One that cannot be examined fails in the root's context.
Result<std::vector<std::string>> existing_roots(const ProviderContext& context, const Label& label);

/// The directories in `directory`, links followed; none when it does not exist. It and each of its entries must lie
/// inside the source's roots, so that an entry whose link leads nowhere fails the listing too.
Result<std::vector<std::string>> rooted_subdirectories(const ProviderRoots& roots, std::string_view source,
                                                       std::string_view directory);

/// Those of every usable root that is selected, root by root.
Result<std::vector<std::string>> subdirectories_of_roots(const ProviderContext& context, std::string_view source);

/// The status of a listed entry, its link not followed; absent when it is not there. Any other failure, such as a path
/// longer than the system allows, is an error that names the path.
Result<std::optional<FileStat>> entry_status(std::string_view path);
/// Whether there is something at the path, its links followed, so that a link that leads nowhere is nothing. A path
/// that cannot be looked at is an error that names it.
Result<bool> entry_exists(std::string_view path);

/// The candidate for a regular file, stamped with its modification time and size. Anything else at the path, a FIFO
/// among them, fails with "{path} is not a regular file" and is never opened; a link that leads nowhere fails with the
/// system's error.
Result<DiscoveryCandidate> file_candidate(std::string_view source, std::string_view path);
/// The same, for a path that must first lie, with every link resolved, inside the source's roots (`ensure_rooted`).
Result<DiscoveryCandidate> rooted_file_candidate(const ProviderRoots& roots, std::string_view source,
                                                 std::string_view path);

/// In the byte order of their locators, each locator once.
Candidates sorted_by_locator(Candidates candidates);
/// Each locator once, the latest first and then by locator, cut to `limit`.
Candidates latest_first(Candidates candidates, std::optional<size_t> limit);

/// The start of a candidate's catalog row: its source, id, path and stamp.
CatalogSession shallow_session(const DiscoveryCandidate& candidate, std::string_view session_id);

}  // namespace zarvick::kit
