/*
 * Measures the room left on the volume where a path's data would land, and turns too little of it
 * into an error. Symlinks are followed first, since a link may lead to another volume, and then
 * statvfs is asked about a directory there.
 */
#include "sweep/free_space.h"

#include <sys/statvfs.h>

#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "base/text.h"

namespace zarvick {
namespace {

constexpr int MAX_LINKS = 40;

/// Unlike a canonical path, this also leads to a file that does not exist yet.
std::string follow_links(std::string path) {
  // The bound ends a cycle of links, which would otherwise loop forever; the path reached by then
  // is used.
  for (int followed = 0; followed < MAX_LINKS; ++followed) {
    const auto target = read_link(path);
    if (!target) break;
    path = join_path(parent_path(path).value_or(""), *target);
  }
  return path;
}

std::optional<std::string> directory_holding(const std::string& path) {
  if (is_directory(path)) return path;
  const auto parent = parent_path(path);
  if (!parent) return std::nullopt;
  // A bare file name has an empty parent, and statvfs fails on an empty path.
  return std::string(parent->empty() ? "." : *parent);
}

}  // namespace

std::optional<uint64_t> free_space_of(std::string_view path) {
  const auto directory = directory_holding(follow_links(std::string(path)));
  struct statvfs volume {};
  if (!directory || ::statvfs(directory->c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 make 4096000.
  return checked_mul<uint64_t>(volume.f_bavail, volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
}

Result<void> require_free_space(std::string_view path, uint64_t floor) {
  const auto free = free_space_of(path);
  if (!free || *free >= floor) return {};
  return fail(
      "only {} free on the volume holding {} (need {}). Free space before syncing: a write that fails partway can "
      "leave torn state.",
      format_byte_size(*free), utf8_lossy(path), format_byte_size(floor));
}

}  // namespace zarvick
