#include "sql/file_system.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>

#include "base/file.h"

namespace zarvick::sql {
namespace {

// SQLite's file system for this system keeps only the low 17 bits of a write's length, since no page is as large as
// 128 KiB. But a statement journal is kept in memory, in pieces as large as the bound the build sets, until it grows
// past that bound; then each piece is written to a temporary file in one call, which a piece of 128 KiB or more would
// cut short, and SQLite would fail the statement as if the disk were full.
constexpr int LARGEST_WRITE = 64 * 1024;

constexpr const char* NAME = "zarvick";

sqlite3_vfs* system_file_system = nullptr;

/// A wrapped file: our methods, which file a log was as it was opened, then the system's file.
struct WrappedFile {
  sqlite3_file methods;
  OpenedFile opened;
};
constexpr size_t WRAPPED_BYTES =
    (sizeof(WrappedFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_file* system_file(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + WRAPPED_BYTES);
}

/// A method of the temporary file that hands the call to the system's file.
template <auto Method>
struct Forward;

template <typename Answer, typename... Arguments, Answer (*sqlite3_io_methods::*Method)(sqlite3_file*, Arguments...)>
struct Forward<Method> {
  static Answer call(sqlite3_file* file, Arguments... arguments) {
    sqlite3_file* inner = system_file(file);
    return (inner->pMethods->*Method)(inner, arguments...);
  }
};

int write_in_pieces(sqlite3_file* file, const void* data, int length, sqlite3_int64 offset) {
  sqlite3_file* inner = system_file(file);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int written = 0; written < length;) {
    const int piece = std::min(length - written, LARGEST_WRITE);
    if (const int code = inner->pMethods->xWrite(inner, bytes + written, piece, offset + written)) return code;
    written += piece;
  }
  return SQLITE_OK;
}

/// The system's methods, but for writes.
constexpr sqlite3_io_methods forwarding_methods(int (*write)(sqlite3_file*, const void*, int, sqlite3_int64)) {
  return {
      .iVersion = 3,
      .xClose = Forward<&sqlite3_io_methods::xClose>::call,
      .xRead = Forward<&sqlite3_io_methods::xRead>::call,
      .xWrite = write,
      .xTruncate = Forward<&sqlite3_io_methods::xTruncate>::call,
      .xSync = Forward<&sqlite3_io_methods::xSync>::call,
      .xFileSize = Forward<&sqlite3_io_methods::xFileSize>::call,
      .xLock = Forward<&sqlite3_io_methods::xLock>::call,
      .xUnlock = Forward<&sqlite3_io_methods::xUnlock>::call,
      .xCheckReservedLock = Forward<&sqlite3_io_methods::xCheckReservedLock>::call,
      .xFileControl = Forward<&sqlite3_io_methods::xFileControl>::call,
      .xSectorSize = Forward<&sqlite3_io_methods::xSectorSize>::call,
      .xDeviceCharacteristics = Forward<&sqlite3_io_methods::xDeviceCharacteristics>::call,
      .xShmMap = Forward<&sqlite3_io_methods::xShmMap>::call,
      .xShmLock = Forward<&sqlite3_io_methods::xShmLock>::call,
      .xShmBarrier = Forward<&sqlite3_io_methods::xShmBarrier>::call,
      .xShmUnmap = Forward<&sqlite3_io_methods::xShmUnmap>::call,
      .xFetch = Forward<&sqlite3_io_methods::xFetch>::call,
      .xUnfetch = Forward<&sqlite3_io_methods::xUnfetch>::call,
  };
}

const sqlite3_io_methods TEMPORARY_FILE_METHODS = forwarding_methods(write_in_pieces);
const sqlite3_io_methods LOG_FILE_METHODS = forwarding_methods(Forward<&sqlite3_io_methods::xWrite>::call);

/// Opens the system's file inside ours, with `methods`.
int open_wrapped(const char* name, sqlite3_file* file, int flags, int* out_flags, const sqlite3_io_methods* methods) {
  file->pMethods = nullptr;
  const int code = system_file_system->xOpen(system_file_system, name, system_file(file), flags, out_flags);
  if (code == SQLITE_OK) file->pMethods = methods;
  return code;
}

/// Whether `look` finds a FIFO, a socket or a device at the path.
bool is_special(const char* name, Result<FileStat> (*look)(std::string_view)) {
  const auto status = look(name);
  return status && status->type == FileType::Other;
}

// A file with a name (a store or its journal) is the system's own, with the system's methods. A temporary one, which
// SQLite opens without a name, is wrapped, and so is a log, which keeps which file it was as it was opened: SQLite
// keeps a log open by its descriptor, while the path may come to name another.
//
// SQLite opens a file read-only with a call that waits for ever on a FIFO. `Connection::open` refuses one at the
// database's path, its journal's, its log's or its wal-index's by name, but SQLite looks for the journal again as each
// read of a file in rollback mode begins, and for the log as the file is read in write-ahead-log mode. It opens the
// wal-index through the system file's own shared memory, which this file system does not see: only `Connection::open`
// looks at it, once for each connection.
int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if (name == nullptr) return open_wrapped(name, file, flags, out_flags, &TEMPORARY_FILE_METHODS);
  if (is_special(name, stat_path)) return SQLITE_CANTOPEN;
  if ((flags & SQLITE_OPEN_WAL) == 0)
    return system_file_system->xOpen(system_file_system, name, file, flags, out_flags);
  const int code = open_wrapped(name, file, flags, out_flags, &LOG_FILE_METHODS);
  struct stat status;
  auto& opened = reinterpret_cast<WrappedFile*>(file)->opened;
  // Looked at right after the open: a file put at the path in between would be taken for the one opened.
  opened = code == SQLITE_OK && stat(name, &status) == 0 ? OpenedFile{.device = status.st_dev, .inode = status.st_ino}
                                                         : OpenedFile{};
  return code;
}

// SQLite deletes whatever stands at the journal's path beside a file of no pages, which is no journal of its own unless
// it is a regular file.
int delete_file(sqlite3_vfs*, const char* name, int sync_directory) {
  if (is_special(name, lstat_path)) return SQLITE_IOERR_DELETE;
  return system_file_system->xDelete(system_file_system, name, sync_directory);
}

bool register_file_system() {
  system_file_system = sqlite3_vfs_find(nullptr);
  // The system's other methods read nothing of the file system they are given but its path length and its own data,
  // which this copy keeps.
  static sqlite3_vfs file_system = *system_file_system;
  file_system.pNext = nullptr;
  file_system.szOsFile = static_cast<int>(WRAPPED_BYTES) + system_file_system->szOsFile;
  file_system.zName = NAME;
  file_system.xOpen = open_file;
  file_system.xDelete = delete_file;
  return sqlite3_vfs_register(&file_system, 1) == SQLITE_OK;
}

}  // namespace

void install_file_system() { [[maybe_unused]] static const bool registered = register_file_system(); }

std::optional<OpenedFile> opened_log(sqlite3_file* log) {
  if (log == nullptr || log->pMethods != &LOG_FILE_METHODS) return std::nullopt;
  const OpenedFile opened = reinterpret_cast<WrappedFile*>(log)->opened;
  if (opened.device == 0 && opened.inode == 0) return std::nullopt;
  return opened;
}

}  // namespace zarvick::sql
