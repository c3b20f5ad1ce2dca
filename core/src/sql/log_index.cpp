#include "sql/log_index.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/file.h"

namespace zarvick::sql {
namespace {

/// The header of the wal-index, twice, at the start of its first region: a reader that finds the two copies unequal,
/// or the first one not initialized, rebuilds the index from the log.
constexpr size_t INDEX_HEADER_BYTES = 48;
constexpr size_t BOTH_INDEX_HEADERS_BYTES = 2 * INDEX_HEADER_BYTES;
constexpr size_t INDEX_IS_INIT_AT = 12;
constexpr size_t INDEX_PAGE_SIZE_AT = 14;
constexpr size_t INDEX_FRAMES_AT = 16;
/// The salts of the log that the index counts frames of, as the log's header holds them.
constexpr size_t INDEX_SALTS_AT = 32;
constexpr size_t LOG_SALTS_AT = 16;
constexpr size_t SALTS_BYTES = 8;
constexpr int INDEX_REGION_BYTES = 32 * 1024;
/// Of the log: its header, and the header of each frame before the page.
constexpr uint64_t LOG_HEADER_BYTES = 32;
constexpr uint64_t FRAME_HEADER_BYTES = 24;
/// The lock that a writer of the log holds, the first of the shared memory's locks.
constexpr int WRITER_LOCK = 0;
/// Every connection to a database in write-ahead-log mode holds a read lock on these bytes of its file from its first
/// read until it closes.
constexpr uint64_t SHARED_LOCK_FIRST_BYTE = 0x40000002;
constexpr uint64_t SHARED_LOCK_BYTES = 510;
/// A writer that is at work may change the index between two looks; past that many, it is left to SQLite.
constexpr int INDEX_LOOKS = 3;
/// A store in write-ahead-log mode says so in the header of its file.
constexpr int FILE_FORMAT_AT = 18;
constexpr unsigned char WRITE_AHEAD_LOG_FORMAT = 2;

sqlite3_file* store_file(sqlite3* handle) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  if (!file || !file->pMethods || file->pMethods->iVersion < 2) return nullptr;
  return file;
}

bool in_write_ahead_log_mode(sqlite3_file* file) {
  unsigned char format[2] = {};
  return file->pMethods->xRead(file, format, sizeof format, FILE_FORMAT_AT) == SQLITE_OK &&
         format[0] == WRITE_AHEAD_LOG_FORMAT && format[1] == WRITE_AHEAD_LOG_FORMAT;
}

using IndexHeader = std::array<unsigned char, INDEX_HEADER_BYTES>;

uint32_t indexed_frames(const IndexHeader& header) {
  uint32_t frames = 0;
  std::memcpy(&frames, header.data() + INDEX_FRAMES_AT, sizeof frames);
  return frames;
}

/// How long the log must be to hold the frames that the index counts.
uint64_t indexed_log_bytes(const IndexHeader& header) {
  const uint32_t frames = indexed_frames(header);
  if (frames == 0) return 0;
  uint16_t page_size = 0;
  std::memcpy(&page_size, header.data() + INDEX_PAGE_SIZE_AT, sizeof page_size);
  // 1 stands for 65536, which 16 bits cannot hold.
  const uint64_t page_bytes = page_size == 1 ? 65536 : page_size;
  return LOG_HEADER_BYTES + uint64_t{frames} * (FRAME_HEADER_BYTES + page_bytes);
}

sqlite3_file* log_file(sqlite3* handle) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK) return nullptr;
  return file && file->pMethods ? file : nullptr;
}

/// The first region of the index, as the connection has mapped it; null where it has none.
volatile unsigned char* mapped_index(sqlite3_file* file) {
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, INDEX_REGION_BYTES, 0, &region) != SQLITE_OK) return nullptr;
  return static_cast<volatile unsigned char*>(region);
}

IndexHeader index_header(const volatile unsigned char* shared) {
  IndexHeader header{};
  for (size_t at = 0; at < INDEX_HEADER_BYTES; ++at) header[at] = shared[at];
  return header;
}

/// The index's header where both of its copies agree and it is built; absent where no index is there.
Result<std::optional<IndexHeader>> settled_index_header(const std::string& path) {
  const auto index = TRY(unless_not_found(File::open(path)));
  if (!index) return std::nullopt;
  const std::string bytes = TRY(index->read(0, BOTH_INDEX_HEADERS_BYTES));
  if (bytes.size() < BOTH_INDEX_HEADERS_BYTES ||
      bytes.compare(0, INDEX_HEADER_BYTES, bytes, INDEX_HEADER_BYTES, INDEX_HEADER_BYTES) != 0) {
    return std::nullopt;
  }
  IndexHeader header{};
  std::memcpy(header.data(), bytes.data(), INDEX_HEADER_BYTES);
  if (header[INDEX_IS_INIT_AT] == 0) return std::nullopt;
  return header;
}

/// The salts of the log at `path`, where it holds a frame.
Result<std::optional<std::string>> salts_of_log_with_frames(const std::string& path) {
  const auto log = TRY(unless_not_found(File::open(path)));
  if (!log || log->status_at_open().size <= LOG_HEADER_BYTES) return std::nullopt;
  const std::string header = TRY(log->read(0, LOG_HEADER_BYTES));
  if (header.size() < LOG_HEADER_BYTES) return std::nullopt;
  return header.substr(LOG_SALTS_AT, SALTS_BYTES);
}

}  // namespace

Result<bool> index_counts_another_log(std::string_view path) {
  const std::string index_path = std::string(path) + "-shm";
  const std::string log_path = std::string(path) + "-wal";
  for (int look = 1; look <= INDEX_LOOKS; ++look) {
    const auto before = TRY(settled_index_header(index_path));
    if (!before) return false;
    const auto salts = TRY(salts_of_log_with_frames(log_path));
    // The log read between two looks at an index that did not change is the one that the index speaks of, unless it
    // was started over meanwhile, which writes the index first.
    if (TRY(settled_index_header(index_path)) != before) continue;
    if (!salts || std::memcmp(salts->data(), before->data() + INDEX_SALTS_AT, SALTS_BYTES) == 0) return false;
    if (indexed_frames(*before) > 0) return true;
    // SQLite writes the salts of a log that it starts anew, fresh or truncated, into the log with its first frame and
    // into the index only as that transaction commits: a writer killed before then leaves an index of no frames beside
    // a log of other salts, which every connection to that file reads as the file alone. Those that keep such an index
    // hold the file at the path. Where none does, they hold another file, one that files put back at the path replaced,
    // and their index says nothing of the log put back with it.
    return !TRY(unless_not_found(byte_locked_by_other_process(path, SHARED_LOCK_FIRST_BYTE, SHARED_LOCK_BYTES)))
                .value_or(false);
  }
  return false;
}

std::string held_log_header(sqlite3* handle) {
  sqlite3_file* log = log_file(handle);
  std::string header(LOG_HEADER_BYTES, '\0');
  if (!log || log->pMethods->xRead(log, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) return {};
  return header;
}

bool holds_indexed_log(sqlite3* handle) {
  sqlite3_file* file = store_file(handle);
  sqlite3_file* log = log_file(handle);
  // In write-ahead-log mode, the journal that the connection holds open is its log, and it has mapped the index.
  if (!file || !log || !in_write_ahead_log_mode(file)) return true;
  const volatile unsigned char* region = mapped_index(file);
  if (!region) return true;
  const IndexHeader header = index_header(region);
  if (indexed_frames(header) == 0) return true;
  unsigned char log_header[LOG_HEADER_BYTES] = {};
  // A log shorter than its header holds none of the frames that the index counts.
  if (log->pMethods->xRead(log, log_header, sizeof log_header, 0) != SQLITE_OK) return false;
  return std::memcmp(log_header + LOG_SALTS_AT, header.data() + INDEX_SALTS_AT, SALTS_BYTES) == 0;
}

void clear_index_past_log(sqlite3* handle) {
  // A writer of this connection holds the lock itself, and has read the log it writes.
  if (sqlite3_txn_state(handle, "main") == SQLITE_TXN_WRITE) return;
  sqlite3_file* file = store_file(handle);
  const char* name = sqlite3_db_filename(handle, "main");
  if (!file || !name || !*name || !in_write_ahead_log_mode(file)) return;
  // Fails where the connection has no shared memory, and where a writer holds the lock: it reads the log it appends to.
  if (file->pMethods->xShmLock(file, WRITER_LOCK, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) != SQLITE_OK) return;
  if (volatile unsigned char* header = mapped_index(file)) {
    const auto log = stat_path(std::string(name) + "-wal");
    const uint64_t log_bytes = log ? log->size : 0;
    if (indexed_log_bytes(index_header(header)) > log_bytes) {
      for (size_t at = 0; at < BOTH_INDEX_HEADERS_BYTES; ++at) header[at] = 0;
      file->pMethods->xShmBarrier(file);
    }
  }
  file->pMethods->xShmLock(file, WRITER_LOCK, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
}

Result<void> clear_index_beside(std::string_view path) {
  auto cleared = overwrite_with_zeros(std::string(path) + "-shm", BOTH_INDEX_HEADERS_BYTES);
  if (!cleared && cleared.error().is(ErrorKind::NotFound)) return {};
  return cleared;
}

}  // namespace zarvick::sql
