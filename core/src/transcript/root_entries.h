#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source/roots.h"

// The entries of a `PathFilter` narrow a run to the parts of each root that lead to one of them or lie inside one.

namespace zarvick {

using RootEntries = std::span<const std::string>;

/// Passes a file whose name is UTF-8, starts with `prefix` and has exactly this extension (given without its dot).
struct NameFilter {
  std::string_view prefix;
  std::string_view extension;

  bool passes(std::string_view path) const;
};

/// Whether an entry lies inside the root, or the root inside an entry.
bool root_overlaps_entries(RootEntries entries, std::string_view root);
/// Whether there is a filter and it selects nothing of the root.
bool root_is_outside(const PathFilter& filter, std::string_view root);
/// Whether the entries select some of the root but not all of it.
bool root_needs_exclusion_pruning(RootEntries entries, std::string_view root);
/// The same for a filter that may be absent.
bool root_partially_selected(const PathFilter& filter, std::string_view root);

/// Whether an entry selects the file: as itself or a directory around it, as a companion file beside it, or as
/// something in the directory named after it ("d/S/subagents" selects "d/S.jsonl").
bool path_matches_root_entry(RootEntries entries, std::string_view path, NameFilter names);

/// The children of `base` that lead to the paths, each once, in the order of the paths.
std::vector<std::string> rebase_paths_onto(RootEntries paths, std::string_view base);

/// The regular files of this name in the directories from each entry's parent up to the root. May repeat one.
std::vector<std::string> collect_named_files_above_entries(RootEntries entries, std::string_view root,
                                                           std::string_view name);

}  // namespace zarvick
