#pragma once

#include <string_view>
#include <vector>

namespace zarvick::cursor {

/// One file's part of a patch. Both are views into the patch.
struct PatchSection {
  std::string_view path;
  /// From the file's header on, without a final line feed.
  std::string_view text;
};

/// Divides a text with "*** Update File: " headers and their like, or else a unified diff.
std::vector<PatchSection> split_patch_by_file(std::string_view patch);

}  // namespace zarvick::cursor
