#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

// A path is a string of bytes, not necessarily UTF-8: pass it through `utf8_lossy` before storing or showing it.
// Paths compare, sort and nest by component, so "a//b/" and "a/./b" equal "a/b". Nothing here follows a link.

namespace zarvick {

inline bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

/// `base` and `part` with one separator between them, none after an empty base. An absolute part replaces the base.
std::string join_path(std::string_view base, std::string_view part);

template <class... More>
std::string join_path(std::string_view base, std::string_view part, std::string_view next, const More&... more) {
  return join_path(join_path(base, part), next, more...);
}

/// The names in the path, after "/" when it is absolute. ".." stays, and "." only at the very start.
std::vector<std::string_view> path_components(std::string_view path);

/// The path without its last component: empty for a bare name, absent for "/" and the empty path.
TextView parent_path(std::string_view path);
/// The parent, taken `levels` times.
TextView ancestor_path(std::string_view path, int levels);
/// The last component, unless it is "/", "." or "..".
TextView file_name(std::string_view path);
/// The file name before and after its last dot. A leading dot starts no extension.
TextView file_stem(std::string_view path);
TextView file_extension(std::string_view path);
/// The path with another extension (given without its dot), or with none when that is empty.
std::string with_extension(std::string_view path, std::string_view extension);

/// Negative, zero or positive, like `strcmp`, component by component.
int compare_paths(std::string_view a, std::string_view b);
inline bool paths_equal(std::string_view a, std::string_view b) { return compare_paths(a, b) == 0; }

/// Orders containers and sorts by `compare_paths`.
struct PathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_paths(a, b) < 0; }
};

/// What is left of `path` below `prefix` (empty when they are equal), if it lies there.
TextView strip_path_prefix(std::string_view path, std::string_view prefix);
inline bool path_starts_with(std::string_view path, std::string_view prefix) {
  return strip_path_prefix(path, prefix).has_value();
}

/// Whether `name` can only name an entry of a directory: not empty, "." or "..", and without "/" or NUL.
bool is_plain_file_name(std::string_view name);

/// The path made absolute against the current directory, with "." and ".." removed lexically.
std::string absolute_normalized_path(std::string_view path);

}  // namespace zarvick
