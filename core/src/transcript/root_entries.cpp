#include "transcript/root_entries.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace zarvick {
namespace {

bool some_entry_contains(RootEntries entries, std::string_view path) {
  return std::ranges::any_of(entries, [&](const auto& entry) { return path_starts_with(path, entry); });
}

bool some_entry_lies_inside(RootEntries entries, std::string_view root) {
  return std::ranges::any_of(entries, [&](const auto& entry) { return path_starts_with(entry, root); });
}

TextView first_component_below(std::string_view path, std::string_view base) {
  const auto components = path_components(strip_path_prefix(path, base).value_or(""));
  return components.empty() ? TextView() : components.front();
}

/// Whether the text ends in these bytes, compared one by one: the texts are a name's few bytes, and a call to compare
/// them costs more than the comparison.
bool ends_in_bytes(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const char* at = text.data() + text.size() - end.size();
  for (const char byte : end) {
    if (*at++ != byte) return false;
  }
  return true;
}

bool starts_with_bytes(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && ends_in_bytes({text.data(), start.size()}, start);
}

/// Whether the path ends in a dot and the extension, which is not empty and holds no dot or separator.
bool ends_with_dotted_extension(std::string_view path, std::string_view extension) {
  if (extension.empty() || path.size() <= extension.size() || path[path.size() - extension.size() - 1] != '.')
    return false;
  return ends_in_bytes(path, extension) &&
         std::ranges::none_of(extension, [](char byte) { return byte == '.' || byte == '/'; });
}

}  // namespace

bool NameFilter::passes(std::string_view path) const {
  // Every file of every walk passes here. A name holds no separator, and its extension follows its last dot unless
  // that dot begins it; so a path ending in a dot and an extension that holds neither has its name after its last
  // separator, tested with fixed comparisons. Other paths take the general way, and a path that no separator or dot
  // ends is its name's end, so most of those are told apart by that alone.
  if (ends_with_dotted_extension(path, extension)) {
    const void* separator = memrchr(path.data(), '/', path.size());
    const size_t start = separator ? static_cast<size_t>(static_cast<const char*>(separator) - path.data()) + 1 : 0;
    const std::string_view name(path.data() + start, path.size() - start);
    return name.size() > extension.size() + 1 && starts_with_bytes(name, prefix) && is_valid_utf8(name);
  }
  if (!path.ends_with(extension) && !path.ends_with('/') && !path.ends_with('.')) return false;
  const TextView name = file_name(path);
  if (!name || !name->starts_with(prefix)) return false;
  const size_t dot = name->rfind('.');
  return dot != std::string_view::npos && dot > 0 && name->substr(dot + 1) == extension && is_valid_utf8(*name);
}

bool root_overlaps_entries(RootEntries entries, std::string_view root) {
  return some_entry_lies_inside(entries, root) || some_entry_contains(entries, root);
}

bool root_is_outside(const PathFilter& filter, std::string_view root) {
  return filter && !root_overlaps_entries(*filter, root);
}

bool root_needs_exclusion_pruning(RootEntries entries, std::string_view root) {
  return some_entry_lies_inside(entries, root) && !some_entry_contains(entries, root);
}

bool root_partially_selected(const PathFilter& filter, std::string_view root) {
  return filter && root_needs_exclusion_pruning(*filter, root);
}

bool path_matches_root_entry(RootEntries entries, std::string_view path, NameFilter names) {
  const TextView directory = parent_path(path);
  if (!directory) return false;
  const TextView stem = file_stem(path);
  return std::ranges::any_of(entries, [&](std::string_view entry) {
    const TextView entry_directory = parent_path(entry);
    const bool is_companion = entry_directory && paths_equal(*entry_directory, *directory) && !names.passes(entry);
    return path_starts_with(path, entry) || is_companion || (stem && first_component_below(entry, *directory) == stem);
  });
}

std::vector<std::string> rebase_paths_onto(RootEntries paths, std::string_view base) {
  std::vector<std::string> children;
  std::set<std::string_view> seen;
  for (const std::string& path : paths) {
    const TextView child = first_component_below(path, base);
    if (child && seen.insert(*child).second) children.push_back(join_path(base, *child));
  }
  return children;
}

std::vector<std::string> collect_named_files_above_entries(RootEntries entries, std::string_view root,
                                                           std::string_view name) {
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    for (auto above = parent_path(entry); above && path_starts_with(*above, root); above = parent_path(*above)) {
      std::string file = join_path(*above, name);
      if (!paths_equal(file, entry) && is_regular_file(file)) files.push_back(std::move(file));
    }
  }
  return files;
}

}  // namespace zarvick
