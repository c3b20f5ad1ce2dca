/*
 * Filters a directory listing down to directories, reading "not found" as an empty list and
 * passing other errors on.
 */
#include "base/subdirectories.h"

#include "base/file.h"

namespace zarvick {

Result<std::vector<std::string>> list_subdirectories(std::string_view directory) {
  std::vector<std::string> paths;
  auto entries = TRY(unless_not_found(list_directory(directory)));
  if (!entries) return paths;
  for (auto& entry : *entries) {
    // An entry typed as a symlink does not tell what it leads to, so links alone need the second
    // question.
    if (entry.type == FileType::Directory || (entry.type == FileType::Symlink && is_directory(entry.path))) {
      paths.push_back(std::move(entry.path));
    }
  }
  return paths;
}

}  // namespace zarvick
