#include "sql/file_system.h"

#include <sqlite3.h>

#include <algorithm>

namespace zarvick::sql {
namespace {

// SQLite's file system for this system keeps only the low 17 bits of a write's length, since no page is as large as
// 128 KiB. But a statement journal is kept in memory, in pieces as large as the bound the build sets, until it grows
// past that bound; then each piece is written to a temporary file in one call, which a piece of 128 KiB or more would
// cut short, and SQLite would fail the statement as if the disk were full.
constexpr int LARGEST_WRITE = 64 * 1024;

constexpr const char* NAME = "zarvick";

sqlite3_vfs* system_file_system = nullptr;

/// A temporary file holds our methods, then the system's file.
sqlite3_file* system_file(sqlite3_file* file) { return file + 1; }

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

const sqlite3_io_methods TEMPORARY_FILE_METHODS = {
    .iVersion = 3,
    .xClose = Forward<&sqlite3_io_methods::xClose>::call,
    .xRead = Forward<&sqlite3_io_methods::xRead>::call,
    .xWrite = write_in_pieces,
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

// A file with a name (a store, its log or its journal) is the system's own, with the system's methods; only a
// temporary one, which SQLite opens without a name, is wrapped.
int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if (name != nullptr) return system_file_system->xOpen(system_file_system, name, file, flags, out_flags);
  file->pMethods = nullptr;
  const int code = system_file_system->xOpen(system_file_system, nullptr, system_file(file), flags, out_flags);
  if (code == SQLITE_OK) file->pMethods = &TEMPORARY_FILE_METHODS;
  return code;
}

bool register_file_system() {
  system_file_system = sqlite3_vfs_find(nullptr);
  // The system's other methods read nothing of the file system they are given but its path length and its own data,
  // which this copy keeps.
  static sqlite3_vfs file_system = *system_file_system;
  file_system.pNext = nullptr;
  file_system.szOsFile = static_cast<int>(sizeof(sqlite3_file)) + system_file_system->szOsFile;
  file_system.zName = NAME;
  file_system.xOpen = open_file;
  return sqlite3_vfs_register(&file_system, 1) == SQLITE_OK;
}

}  // namespace

void install_file_system() { [[maybe_unused]] static const bool registered = register_file_system(); }

}  // namespace zarvick::sql
