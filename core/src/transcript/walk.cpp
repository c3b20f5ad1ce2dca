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

/// Finds files in sorted order, because listings are sorted and it goes depth first. Without a test, every file.
class PlainWalk {
 public:
  PlainWalk(const FileTest* wanted, Paths& found) : wanted_(wanted), found_(found) {}

  Result<void> visit(std::string_view directory) {
    const auto listing = TRY(recall_directory_listing(directory));
    if (!listing) return {};
    const std::pair identity(listing->status.device, listing->status.inode);
    if (contains(ancestors_, identity)) return {};
    ancestors_.push_back(identity);
    const OnExit leave([&] { ancestors_.pop_back(); });

    for (const DirectoryEntry& entry : listing->entries) {
      TRY(check_sweep_cancelled());
      if (leads_to_directory(entry.path, entry.type)) {
        TRY(visit(entry.path));
      } else if (!wanted_ || (*wanted_)(entry.path)) {
        found_.push_back(entry.path);
      }
    }
    return {};
  }

 private:
  const FileTest* wanted_;
  Paths& found_;
  std::vector<std::pair<uint64_t, uint64_t>> ancestors_;
};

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
    const FileTest wanted = std::bind_front(&NameFilter::passes, names_);
    return PlainWalk(&wanted, found_).visit(path);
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
Result<std::shared_ptr<const Paths>> recall_every_file(std::string_view root) {
  return recall_walk(root, [&]() -> Result<Paths> {
    Paths every_file;
    TRY(PlainWalk(nullptr, every_file).visit(root));
    return every_file;
  });
}

}  // namespace

Result<Paths> collect_files_sorted(std::string_view root, const FileTest& wanted) {
  Paths found;
  if (!status_memo_installed()) {
    TRY(PlainWalk(&wanted, found).visit(root));
    return found;
  }
  for (const std::string& file : *TRY(recall_every_file(root))) {
    if (wanted(file)) found.push_back(file);
  }
  return found;
}

namespace {

/// A walk by a test that answers from the path alone, kept in the memo, if there is one, under the root and a name of
/// the test, so that the same walk runs once per sync.
Result<SharedPaths> recall_files_kept(std::string_view root, std::string_view test_name, const FileTest& wanted) {
  const auto walk = [&] { return collect_files_sorted(root, wanted); };
  if (!status_memo_installed()) return std::make_shared<const Paths>(TRY(walk()));
  // No path holds a NUL, so no other walk has this key.
  const std::string key = fmt::format("{}{}{}", root, '\0', test_name);
  return recall_walk(key, walk);
}

std::string test_name_of(bool (*wanted)(std::string_view path)) {
  return std::to_string(reinterpret_cast<uintptr_t>(wanted));
}

std::string test_name_of(NameFilter names) { return fmt::format("{}{}{}", names.prefix, '\0', names.extension); }

}  // namespace

Result<SharedPaths> recall_files_sorted(std::string_view root, bool (*wanted)(std::string_view path)) {
  return recall_files_kept(root, test_name_of(wanted), wanted);
}

Result<SharedPaths> recall_matching_files_sorted(std::string_view root, NameFilter names) {
  return recall_files_kept(root, test_name_of(names), std::bind_front(&NameFilter::passes, names));
}

Result<Paths> collect_files_sorted(std::string_view root, bool (*wanted)(std::string_view path)) {
  if (!status_memo_installed()) return collect_files_sorted(root, FileTest(wanted));
  return *TRY(recall_files_sorted(root, wanted));
}

Result<Paths> collect_matching_files_sorted(std::string_view root, NameFilter names) {
  if (!status_memo_installed()) return collect_files_sorted(root, std::bind_front(&NameFilter::passes, names));
  return *TRY(recall_matching_files_sorted(root, names));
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
