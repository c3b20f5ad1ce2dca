#include "sql/log_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "sql/log_commits.h"

namespace zarvick::sql {
namespace {

/// The header of the wal-index, twice, at the start of its first region: a reader that finds the two copies unequal,
/// or the first one not initialized, rebuilds the index from the log.
constexpr size_t INDEX_HEADER_BYTES = 48;
constexpr size_t BOTH_INDEX_HEADERS_BYTES = 2 * INDEX_HEADER_BYTES;
constexpr size_t INDEX_IS_INIT_AT = 12;
constexpr size_t INDEX_PAGE_SIZE_AT = 14;
constexpr size_t INDEX_FRAMES_AT = 16;
/// The running checksum of the last frame that the index counts, in the machine's byte order.
constexpr size_t INDEX_FRAME_CHECKSUM_AT = 24;
/// The salts of the log that the index counts frames of, as the log's header holds them.
constexpr size_t INDEX_SALTS_AT = 32;
constexpr int INDEX_REGION_BYTES = 32 * 1024;
/// The lock that a writer of the log holds, the first of the shared memory's locks, which begin at this byte of it.
constexpr int WRITER_LOCK = 0;
constexpr uint64_t WRITER_LOCK_BYTE = 120;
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
  return LOG_HEADER_BYTES + uint64_t{frames} * (LOG_FRAME_HEADER_BYTES + page_bytes);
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

/// Where the index says that the log ends; nowhere past the header where it counts no frame, whatever its salts.
LogEnd indexed_end(const IndexHeader& header) {
  LogEnd end{.frames = indexed_frames(header)};
  if (end.frames == 0) return end;
  std::memcpy(end.checksum.data(), header.data() + INDEX_FRAME_CHECKSUM_AT, sizeof end.checksum);
  std::memcpy(end.salts.data(), header.data() + INDEX_SALTS_AT, sizeof end.salts);
  return end;
}

/// What the index tells of the log at the path, a writer at its commit left aside. An index is the log's where the
/// log's frame at the index's last carries the index's checksum of it, and the log commits no transaction past it.
Result<IndexOfLog> index_of(const IndexHeader& index, const std::string& log_path) {
  // SQLite writes the salts of a log that it starts anew, fresh or truncated, into the log with its first frame, and
  // into the index only as that transaction commits: an index of no frames beside a log under other salts reads the
  // log from its header. A writer killed before its commit leaves frames that commit nothing, which SQLite reads
  // soundly as the file alone. What the log holds tells, never who holds the file.
  switch (TRY(read_past_log_end(log_path, indexed_end(index)))) {
    case PastLogEnd::Nothing:
    // SQLite finds a log shorter than its index as it reads, and the reader clears that index.
    case PastLogEnd::Short:
      return IndexOfLog::TheLog;
    case PastLogEnd::Diverges:
      return IndexOfLog::AnotherLog;
    case PastLogEnd::Commits:
      return IndexOfLog::MissesCommit;
  }
  return IndexOfLog::TheLog;
}

/// Whether a writer of another process holds the index's writer lock. Opens the shared memory by hand, which drops this
/// process's locks on it: only while no connection of this process has it open.
Result<bool> writer_at_work_elsewhere(const std::string& index_path) {
  return TRY(unless_not_found(byte_locked_by_other_process(index_path, WRITER_LOCK_BYTE))).value_or(false);
}

/// The index as the connection has mapped it, where both copies of its header agree: a writer that is changing it
/// leaves them unequal for a moment.
std::optional<IndexHeader> mapped_index_header(sqlite3_file* file) {
  const volatile unsigned char* region = mapped_index(file);
  if (!region) return std::nullopt;
  const IndexHeader first = index_header(region);
  const IndexHeader second = index_header(region + INDEX_HEADER_BYTES);
  if (first != second || first[INDEX_IS_INIT_AT] == 0) return std::nullopt;
  return first;
}

/// An index and the status of the log at the path, as found to be that log's index: a host looks at both at every call,
/// and reads the log again only once either has changed. What the log holds decides; its status only tells when to
/// look again.
struct IndexedLog {
  std::string log_path;
  IndexHeader index{};
  std::optional<FileStat> log;

  bool operator==(const IndexedLog&) const = default;
};

class IndexedLogs {
 public:
  bool known(const IndexedLog& looked) {
    const std::lock_guard lock(mutex_);
    return std::ranges::find(known_, looked) != known_.end();
  }

  void keep(IndexedLog looked) {
    const std::lock_guard lock(mutex_);
    std::erase_if(known_, [&](const IndexedLog& kept) { return kept.log_path == looked.log_path; });
    if (known_.size() == KNOWN_LOGS) known_.erase(known_.begin());
    known_.push_back(std::move(looked));
  }

 private:
  static constexpr size_t KNOWN_LOGS = 8;

  std::mutex mutex_;
  std::vector<IndexedLog> known_;
};

IndexedLogs& indexed_logs() {
  static auto* const logs = new IndexedLogs;
  return *logs;
}

/// As `index_of` for the index that the connection reads by, with no writer at its commit: the look is made again while
/// the connection holds the writer lock, so that none can be. Where a writer holds it, the index is left to SQLite.
Result<IndexOfLog> index_of_mapped(sqlite3_file* file, const std::string& log_path) {
  const auto header = mapped_index_header(file);
  if (!header) return IndexOfLog::TheLog;
  IndexedLog looked{.log_path = log_path, .index = *header, .log = TRY(unless_not_found(stat_path(log_path)))};
  if (indexed_logs().known(looked)) return IndexOfLog::TheLog;
  const IndexOfLog found = TRY(index_of(*header, log_path));
  if (found == IndexOfLog::TheLog) indexed_logs().keep(std::move(looked));
  if (found != IndexOfLog::MissesCommit) return found;
  if (file->pMethods->xShmLock(file, WRITER_LOCK, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) != SQLITE_OK) {
    return IndexOfLog::TheLog;
  }
  const auto locked = mapped_index_header(file);
  auto settled = locked ? index_of(*locked, log_path) : Result<IndexOfLog>(IndexOfLog::TheLog);
  file->pMethods->xShmLock(file, WRITER_LOCK, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  return settled;
}

}  // namespace

std::string log_path_of(std::string_view path) { return std::string(path) + "-wal"; }

Result<IndexOfLog> index_beside(std::string_view path) {
  const std::string index_path = std::string(path) + "-shm";
  const std::string log_path = log_path_of(path);
  for (int look = 1; look <= INDEX_LOOKS; ++look) {
    const auto before = TRY(settled_index_header(index_path));
    if (!before) return IndexOfLog::TheLog;
    const IndexOfLog found = TRY(index_of(*before, log_path));
    // The log read between two looks at an index that did not change is the one that the index speaks of, unless it
    // was started over meanwhile, which writes the index first.
    if (TRY(settled_index_header(index_path)) != before) continue;
    // A writer at its commit tells the index of its frames next; one killed there holds no lock.
    if (found == IndexOfLog::MissesCommit && TRY(writer_at_work_elsewhere(index_path))) return IndexOfLog::TheLog;
    return found;
  }
  return IndexOfLog::TheLog;
}

Result<IndexedFrames> frames_indexed_beside(std::string_view path) {
  const auto index = TRY(settled_index_header(std::string(path) + "-shm"));
  if (!index || indexed_frames(*index) == 0) return IndexedFrames::None;
  switch (TRY(read_past_log_end(log_path_of(path), indexed_end(*index)))) {
    case PastLogEnd::Nothing:
    case PastLogEnd::Commits:
      return IndexedFrames::OfTheLog;
    case PastLogEnd::Diverges:
    case PastLogEnd::Short:
      return IndexedFrames::OfAnotherLog;
  }
  return IndexedFrames::OfAnotherLog;
}

Result<bool> index_counts_frames_of_log(std::string_view path) {
  return TRY(frames_indexed_beside(path)) == IndexedFrames::OfTheLog;
}

Result<IndexOfLog> mapped_index_of_log(sqlite3* handle) {
  sqlite3_file* file = store_file(handle);
  const char* name = sqlite3_db_filename(handle, "main");
  // A connection that holds a log has mapped the index; mapping it anew would open the shared memory for good.
  if (!file || !log_file(handle) || !name || !*name || !in_write_ahead_log_mode(file)) return IndexOfLog::TheLog;
  return index_of_mapped(file, log_path_of(name));
}

Result<bool> reads_another_log(sqlite3* handle) { return TRY(mapped_index_of_log(handle)) != IndexOfLog::TheLog; }

HeldLog held_log(sqlite3* handle) {
  sqlite3_file* log = log_file(handle);
  std::string header(LOG_HEADER_BYTES, '\0');
  if (!log || log->pMethods->xRead(log, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) return {};
  return {.header = std::move(header), .file = opened_log(log)};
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
  return std::memcmp(log_header + LOG_SALTS_AT, header.data() + INDEX_SALTS_AT, LOG_SALTS_BYTES) == 0;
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
    const auto log = stat_path(log_path_of(name));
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
