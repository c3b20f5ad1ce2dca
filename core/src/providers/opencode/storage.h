#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "providers/opencode/format.h"
#include "providers/opencode/roots.h"

// The storage directory keeps one JSON object a file:
//
//     session/{project}/ses_{…}.json   a session; the project's folder may be left out
//     message/{session id}/{…}.json    its messages
//     part/{message id}/{…}.json       their parts
//
// An id that could lead out of its folder has no messages or parts.
namespace zarvick::opencode {

struct UnreadablePath {
  std::string path;
  Error error;
};

/// Both lists are in path order.
struct StorageListing {
  std::vector<std::string> files;
  std::vector<UnreadablePath> unreadable;
};

StorageListing list_opencode_storage_sessions(const Roots& roots);

/// The id that a session file's name gives.
std::string session_id_of_file(std::string_view path);

/// The state of a session's file together with those of its messages and parts.
struct StorageSnapshot {
  uint64_t total_bytes = 0;
  uint64_t file_count = 0;
  uint64_t newest_mtime_ns = 0;
  /// Of the names, sizes and times, and of the content of files so new that their time may not show the next write.
  uint64_t hash = FNV_OFFSET_BASIS;

  std::string stamp() const;
};

Result<StorageSnapshot> opencode_session_snapshot(std::string_view path, std::string_view session_id);

/// Absent when the file is gone or holds no session. Messages and parts that are no JSON objects are passed over.
Result<std::optional<SessionRecord>> read_opencode_session_file(std::string_view path);

}  // namespace zarvick::opencode
