#include "transcript/walk.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "base/scoped.h"
#include "base/text.h"
#include "transcript/status_memo.h"

namespace zarvick {
namespace {

using FileTest = std::function<bool(std::string_view path)>;

bool leads_to_directory(std::string_view path, FileType type) {
  return type == FileType::Directory || (type == FileType::Symlink && is_directory(path));
}

/// Finds files in sorted order, because listings are sorted and it goes depth first. What it finds are views into the
/// listings, which the found files keep.
template <class Wanted>
class PlainWalk {
 public:
  PlainWalk(const Wanted& wanted, FoundFiles& found) : wanted_(wanted), found_(found) {}

  Result<void> visit(std::string_view directory) {
    const auto listing = TRY(recall_directory_listing(directory));
    if (!listing) return {};
    const std::pair identity(listing->status.device, listing->status.inode);
    if (contains(ancestors_, identity)) return {};
    ancestors_.push_back(identity);
    const OnExit leave([&] { ancestors_.pop_back(); });

    bool kept = false;
    for (const ListedEntry& entry : listing->entries) {
      TRY(check_sweep_cancelled());
      if (leads_to_directory(entry.path, entry.type)) {
        TRY(visit(entry.path));
      } else if (wanted_(entry.path)) {
        if (!std::exchange(kept, true)) found_.keep(listing);
        found_.add(entry.path);
      }
    }
    return {};
  }

 private:
  const Wanted& wanted_;
  FoundFiles& found_;
  std::vector<std::pair<uint64_t, uint64_t>> ancestors_;
};

constexpr auto every_file = [](std::string_view) { return true; };

/// Descends only towards the entries, so its depth is theirs. It may find a file twice.
class NarrowedWalk {
 public:
  NarrowedWalk(NameFilter names, RootEntries entries, Paths& found) : names_(names), entries_(entries), found_(found) {}

  Result<void> visit(std::string_view directory) {
    return needs_full_listing(directory) ? visit_listing(directory) : visit_selected_children(directory);
  }

 private:
  /// An entry that is a companion file selects every transcript beside it.
  bool needs_full_listing(std::string_view directory) const {
    return std::ranges::any_of(entries_, [&](std::string_view entry) {
      const TextView parent = parent_path(entry);
      return parent && paths_equal(*parent, directory) && !names_.passes(entry) && !is_directory(entry);
    });
  }

  Result<void> visit_listing(std::string_view directory) {
    if (!is_directory(directory)) return {};
    for (const DirectoryEntry& entry : TRY(list_directory(directory))) {
      TRY(check_sweep_cancelled());
      TRY(visit_child(entry.path, entry.type));
    }
    return {};
  }

  Result<void> visit_selected_children(std::string_view directory) {
    for (const std::string& child : rebase_paths_onto(entries_, directory)) {
      TRY(check_sweep_cancelled());
      const auto status = TRY(with_context(unless_not_found(lstat_path(child)), "stat {}", utf8_lossy(child)));
      if (status) TRY(visit_child(child, status->type));
    }
    return {};
  }

  Result<void> visit_child(const std::string& path, FileType type) {
    if (!leads_to_directory(path, type)) {
      if (is_selected(path)) found_.push_back(path);
      return {};
    }
    if (!root_overlaps_entries(entries_, path)) return {};
    add_file_named_after(path);
    if (root_needs_exclusion_pruning(entries_, path)) return visit(path);
    const auto wanted = [&](std::string_view file) { return names_.passes(file); };
    FoundFiles found;
    TRY(PlainWalk(wanted, found).visit(path));
    found_.insert(found_.end(), found.begin(), found.end());
    return {};
  }

  /// A session's transcript "S.jsonl" lies beside its directory "S".
  void add_file_named_after(std::string_view directory) {
    if (!file_name(directory)) return;
    std::string sibling = fmt::format("{}.{}", directory, names_.extension);
    if (is_selected(sibling) && is_regular_file(sibling)) found_.push_back(std::move(sibling));
  }

  bool is_selected(std::string_view file) const {
    return names_.passes(file) && path_matches_root_entry(entries_, file, names_);
  }

  NameFilter names_;
  RootEntries entries_;
  Paths& found_;
};

/// Every file of a root, as a walk that wants all of them finds them; a root is walked once per memo.
Result<SharedPaths> recall_every_file(std::string_view root) {
  return recall_walk(root, [&]() -> Result<FoundFiles> {
    FoundFiles found;
    TRY(PlainWalk(every_file, found).visit(root));
    return found;
  });
}

/// The files of the root that pass the test: inside a memo, filtered from the walk of every file.
template <class Test>
Result<FoundFiles> find_files(std::string_view root, const Test& wanted) {
  FoundFiles found;
  if (!status_memo_installed()) {
    TRY(PlainWalk(wanted, found).visit(root));
    return found;
  }
  const SharedPaths every = TRY(recall_every_file(root));
  found.keep(every);
  for (const std::string_view file : *every) {
    if (wanted(file)) found.add(file);
  }
  return found;
}

/// A walk by a test that answers from the path alone, kept in the memo, if there is one, under the root and a name of
/// the test, so that the same walk runs once per sync.
template <class Test>
Result<SharedPaths> recall_files_kept(std::string_view root, std::string_view test_name, const Test& wanted) {
  const auto walk = [&] { return find_files(root, wanted); };
  if (!status_memo_installed()) return std::make_shared<const FoundFiles>(TRY(walk()));
  // No path holds a NUL, so no other walk has this key.
  const std::string key = fmt::format("{}{}{}", root, '\0', test_name);
  return recall_walk(key, walk);
}

std::string test_name_of(bool (*wanted)(std::string_view path)) {
  return std::to_string(reinterpret_cast<uintptr_t>(wanted));
}

std::string test_name_of(NameFilter names) { return fmt::format("{}{}{}", names.prefix, '\0', names.extension); }

}  // namespace

Result<Paths> collect_files_sorted(std::string_view root, const FileTest& wanted) {
  return TRY(find_files(root, wanted)).copied();
}

Result<SharedPaths> recall_files_sorted(std::string_view root, bool (*wanted)(std::string_view path)) {
  return recall_files_kept(root, test_name_of(wanted), wanted);
}

Result<SharedPaths> recall_matching_files_sorted(std::string_view root, NameFilter names) {
  return recall_files_kept(root, test_name_of(names), [names](std::string_view path) { return names.passes(path); });
}

Result<Paths> collect_files_sorted(std::string_view root, bool (*wanted)(std::string_view path)) {
  return TRY(recall_files_sorted(root, wanted))->copied();
}

Result<Paths> collect_matching_files_sorted(std::string_view root, NameFilter names) {
  return TRY(recall_matching_files_sorted(root, names))->copied();
}

Result<Paths> collect_matching_files_pruned(std::string_view root, NameFilter names, const PathFilter& filter) {
  if (!root_partially_selected(filter, root)) return collect_matching_files_sorted(root, names);
  Paths found;
  TRY(NarrowedWalk(names, *filter, found).visit(root));
  sort_unique_paths(found);
  return found;
}

Result<Paths> collect_selected_files(std::string_view root, NameFilter names, const PathFilter& filter) {
  if (root_is_outside(filter, root)) return Paths();
  return collect_matching_files_pruned(root, names, filter);
}

void sort_unique_paths(Paths& paths) {
  std::ranges::sort(paths, PathLess());
  paths.erase(std::unique(paths.begin(), paths.end(), paths_equal), paths.end());
}

bool has_ancestor_below_root(std::string_view path, std::string_view root, std::string_view directory_name) {
  const TextView directories = parent_path(strip_path_prefix(path, root).value_or(""));
  return directories && contains(path_components(*directories), directory_name);
}

}  // namespace zarvick
