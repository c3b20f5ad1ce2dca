/*
 * Compares stored paths with directories by their text alone, and reads file modification times.
 */
#include "ingest/source_files.h"

#include <algorithm>

#include "base/file.h"

namespace zarvick {

bool path_is_within(std::string_view path, std::string_view directory) {
  // For "/a/b", the path "/a/b/c" leaves "/c" and is within, while "/a/bc" leaves "c" and is not.
  // A directory must come without a trailing slash.
  return path.starts_with(directory) && path.substr(directory.size()).starts_with('/');
}

std::vector<std::string> paths_within_roots(std::span<const std::string> paths, std::span<const std::string> roots,
                                            const std::set<std::string, std::less<>>& excluded) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    const bool within = std::ranges::any_of(roots, [&](const auto& root) { return path_is_within(path, root); });
    // Duplicate paths are kept.
    if (within && !excluded.contains(path)) kept.push_back(path);
  }
  return kept;
}

std::optional<int64_t> file_modified_ms(std::string_view path) {
  const auto status = stat_path(path);
  return status ? status->mtime_ms() : std::nullopt;
}

}  // namespace zarvick
