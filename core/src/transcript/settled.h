#pragma once

#include <string_view>

#include "base/file.h"

// A file whose change time has stood still for a while is "settled": a later write cannot share that time stamp, so
// an equal status proves equal content and spares reading it.

namespace zarvick {

/// Whether the file lies on a file system whose inode numbers and times can be trusted. Cached by device.
bool is_reliable_local_filesystem(std::string_view path, const FileStat& status);

/// Whether the file, on a reliable file system, has not changed for three seconds.
bool file_settled_for(std::string_view path, const FileStat& status);

/// What was noted of a settled file.
struct SettledNote {
  int64_t ctime_ns = 0;
  int64_t settled_at_ms = 0;
};

/// Whether the note is under six hours old and the file, on a reliable file system, has not changed since.
bool is_still_settled(SettledNote note, std::string_view path, const FileStat& status);

}  // namespace zarvick
