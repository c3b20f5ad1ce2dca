#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transcript/root_entries.h"
#include "transcript/status_memo.h"

// Finding a source's files. A walk opens none, follows links to directories unless they lead back into its own path,
// consults the cancel hook, and answers paths sorted by component. Whatever is no directory counts as a file.
// A root that is no directory holds nothing; a directory that cannot be listed fails the walk.
// Inside a `StatusMemoScope`, each directory is listed once, and a root that is walked whole is walked once: a later
// walk of it filters the files that the first one found.

namespace zarvick {

using Paths = std::vector<std::string>;

Result<Paths> collect_files_sorted(std::string_view root, const std::function<bool(std::string_view path)>& wanted);
/// The same for a test that answers from the path alone, whose answers a memo keeps with the walk.
Result<Paths> collect_files_sorted(std::string_view root, bool (*wanted)(std::string_view path));
Result<Paths> collect_matching_files_sorted(std::string_view root, NameFilter names);

/// The files that the two walks above find, shared with the memo, if there is one, rather than copied: for a caller
/// that only reads them, as an inventory does for every file at every sync.
using SharedPaths = std::shared_ptr<const FoundFiles>;
Result<SharedPaths> recall_files_sorted(std::string_view root, bool (*wanted)(std::string_view path));
Result<SharedPaths> recall_matching_files_sorted(std::string_view root, NameFilter names);

/// Visits only what the filter selects of a root that it selects in part; any other root is walked whole.
Result<Paths> collect_matching_files_pruned(std::string_view root, NameFilter names, const PathFilter& filter);
/// The same, but a root outside the filter holds nothing.
Result<Paths> collect_selected_files(std::string_view root, NameFilter names, const PathFilter& filter);

/// Sorts by component and drops the repeats.
void sort_unique_paths(Paths& paths);

/// Whether a directory of this name lies between the root and the file.
bool has_ancestor_below_root(std::string_view path, std::string_view root, std::string_view directory_name);

}  // namespace zarvick
