#include "sql/log_commits.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"

namespace zarvick::sql {
namespace {

/// Of the header: the first word tells the byte order of the checksums in its lowest bit.
constexpr uint32_t WAL_MAGIC = 0x377f0682;
constexpr uint32_t WAL_VERSION = 3007000;
constexpr size_t WAL_VERSION_AT = 4;
constexpr size_t WAL_PAGE_SIZE_AT = 8;
constexpr size_t WAL_CHECKSUM_AT = 24;
/// Of a frame's header: the page, the database's size after a commit (0 for a frame inside a transaction), the salts,
/// the checksum. The checksum covers the first two words, then the page.
constexpr size_t FRAME_COMMIT_SIZE_AT = 4;
constexpr size_t FRAME_CHECKSUMMED_BYTES = 8;
constexpr size_t FRAME_SALTS_AT = 8;
constexpr size_t FRAME_CHECKSUM_AT = 16;
constexpr uint32_t SMALLEST_WAL_PAGE = 512;
constexpr uint32_t LARGEST_WAL_PAGE = 65536;
/// How much of the log one read takes.
constexpr uint64_t WAL_READ_BYTES = 1024 * 1024;
/// Logs whose reading is remembered: a process reads few stores.
constexpr size_t REMEMBERED_LOGS = 8;

uint32_t big_endian(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

uint32_t native(const unsigned char* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

/// SQLite's running checksum over pairs of words, read in the order the header names.
struct Checksum {
  uint32_t first = 0;
  uint32_t second = 0;
  bool big_endian_words = false;

  void add(const unsigned char* bytes, size_t size) {
    for (size_t at = 0; at + 8 <= size; at += 8) {
      first += word(bytes + at) + second;
      second += word(bytes + at + 4) + first;
    }
  }

  bool matches(const unsigned char* stored) const {
    return first == big_endian(stored) && second == big_endian(stored + 4);
  }

 private:
  uint32_t word(const unsigned char* bytes) const { return big_endian_words ? big_endian(bytes) : native(bytes); }
};

/// How far a log has been read, under one header, from one end that an index gave it.
struct Reading {
  std::string path;
  FileLife log;
  std::string header;
  LogEnd end;
  uint64_t page_bytes = 0;
  /// Where the first frame not yet found whole begins, and the checksum of all before it.
  uint64_t next_frame = LOG_HEADER_BYTES;
  Checksum checksum;
  bool commits = false;
  /// The log's size when it was read to its end, or to a frame cut short at `next_frame`: until the log's size changes,
  /// no more can be read.
  std::optional<uint64_t> read_to_size;
  /// Whether the frame at `next_frame` was found whole, and not continuing the log: a writer may write it over in
  /// place, its page or its checksum, as one does at its commit, and the log keeps its size.
  bool refused = false;
  /// The header of the frame just past `end`, as it was first read: a writer after one that was killed before its
  /// commit puts its frames there, over those that the killed one left.
  std::string first_frame;

  uint64_t frame_bytes() const { return LOG_FRAME_HEADER_BYTES + page_bytes; }
  uint64_t past_end() const { return LOG_HEADER_BYTES + uint64_t{end.frames} * frame_bytes(); }
};

/// The header's checksum, which the first frame continues; absent where the header is no log's.
std::optional<Reading> start_reading(std::string_view path, const FileLife& log, const std::string& header) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  const uint32_t magic = big_endian(bytes);
  const uint32_t page_bytes = big_endian(bytes + WAL_PAGE_SIZE_AT);
  if ((magic & ~uint32_t{1}) != WAL_MAGIC || big_endian(bytes + WAL_VERSION_AT) != WAL_VERSION) return std::nullopt;
  if (page_bytes < SMALLEST_WAL_PAGE || page_bytes > LARGEST_WAL_PAGE || (page_bytes & (page_bytes - 1)) != 0) {
    return std::nullopt;
  }
  // The byte order in which the checksum reads words is the machine's of the writer: native on a little-endian one
  // exactly when the magic's lowest bit is clear.
  Checksum checksum{.big_endian_words = (magic & 1) != 0};
  checksum.add(bytes, WAL_CHECKSUM_AT);
  if (!checksum.matches(bytes + WAL_CHECKSUM_AT)) return std::nullopt;
  return Reading{
      .path = std::string(path), .log = log, .header = header, .page_bytes = page_bytes, .checksum = checksum};
}

/// Places the reading just past the frame at `end`, where that frame carries the header's salts and the index's
/// checksum of it: the frames after it continue that checksum.
Result<PastLogEnd> start_past(Reading& reading, const File& log, const LogEnd& end) {
  reading.end = end;
  if (end.frames == 0) return PastLogEnd::Nothing;
  const uint64_t at = LOG_HEADER_BYTES + uint64_t{end.frames - 1} * reading.frame_bytes();
  if (log.status_at_open().size < at + reading.frame_bytes()) return PastLogEnd::Short;
  unsigned char frame[LOG_FRAME_HEADER_BYTES] = {};
  if (TRY(log.read_at(at, reinterpret_cast<char*>(frame), sizeof frame)) < sizeof frame) return PastLogEnd::Short;
  const auto* header = reinterpret_cast<const unsigned char*>(reading.header.data());
  const Checksum indexed{.first = end.checksum[0], .second = end.checksum[1]};
  if (std::memcmp(frame + FRAME_SALTS_AT, header + LOG_SALTS_AT, LOG_SALTS_BYTES) != 0 ||
      !indexed.matches(frame + FRAME_CHECKSUM_AT)) {
    return PastLogEnd::Diverges;
  }
  reading.next_frame = at + reading.frame_bytes();
  reading.checksum.first = indexed.first;
  reading.checksum.second = indexed.second;
  return PastLogEnd::Nothing;
}

/// Takes the whole frame at the start of `frame`, unless it does not continue the log.
bool take_frame(Reading& reading, const unsigned char* frame) {
  const auto* header = reinterpret_cast<const unsigned char*>(reading.header.data());
  if (std::memcmp(frame + FRAME_SALTS_AT, header + LOG_SALTS_AT, LOG_SALTS_BYTES) != 0 || big_endian(frame) == 0) {
    return false;
  }
  Checksum checksum = reading.checksum;
  checksum.add(frame, FRAME_CHECKSUMMED_BYTES);
  checksum.add(frame + LOG_FRAME_HEADER_BYTES, reading.page_bytes);
  if (!checksum.matches(frame + FRAME_CHECKSUM_AT)) return false;
  reading.checksum = checksum;
  reading.next_frame += LOG_FRAME_HEADER_BYTES + reading.page_bytes;
  reading.commits = big_endian(frame + FRAME_COMMIT_SIZE_AT) != 0;
  return true;
}

/// Reads on from where the last look stopped, up to the first commit or the end of what is whole.
Result<void> read_on(Reading& reading, const File& log) {
  const uint64_t size = log.status_at_open().size;
  if (reading.read_to_size == size) return {};
  reading.read_to_size.reset();
  const uint64_t frame_bytes = reading.frame_bytes();
  // The frames whole in the log as it was opened: a log that grows is read on at the next look. One that ends at the
  // frame last read, as most do beside the index of their last commit, costs no read.
  const auto frames_left = [&] { return size > reading.next_frame ? (size - reading.next_frame) / frame_bytes : 0; };
  const uint64_t frames_a_read = std::max<uint64_t>(1, WAL_READ_BYTES / frame_bytes);
  // A frame that was refused is read again alone, and those after it only once it continues the log.
  uint64_t frames_now = reading.refused ? 1 : frames_a_read;
  std::vector<unsigned char> buffer;
  while (!reading.commits && frames_left() > 0) {
    const size_t wanted = std::min(frames_now, frames_left()) * frame_bytes;
    buffer.resize(wanted);
    const size_t got = TRY(log.read_at(reading.next_frame, reinterpret_cast<char*>(buffer.data()), wanted));
    if (reading.next_frame == reading.past_end() && got >= LOG_FRAME_HEADER_BYTES) {
      reading.first_frame.assign(reinterpret_cast<const char*>(buffer.data()), LOG_FRAME_HEADER_BYTES);
    }
    const size_t whole = got / frame_bytes;
    for (size_t frame = 0; frame < whole && !reading.commits; ++frame) {
      // A writer may be putting that frame in now, over an older one.
      reading.refused = !take_frame(reading, buffer.data() + frame * frame_bytes);
      if (reading.refused) return {};
    }
    // A frame cut short may be one that a writer is putting in now: the next look at a longer log reads it again.
    if (got < wanted) break;
    frames_now = frames_a_read;
  }
  if (!reading.commits) reading.read_to_size = size;
  return {};
}

/// Whether the frames past the index's end that the reading looked at are as it found them. They are of no commit, and
/// are written over in place: SQLite writes a page of its open transaction again over that page's frame, and rewrites
/// the checksums of the frames from there as the transaction commits, which gives the last frame taken another; a
/// writer after one that was killed before its commit begins at the first of them.
Result<bool> looked_at_frames_stand(const Reading& reading, const File& log) {
  if (reading.first_frame.empty()) return true;
  if (TRY(log.read(reading.past_end(), LOG_FRAME_HEADER_BYTES)) != reading.first_frame) return false;
  if (reading.next_frame <= reading.past_end() + reading.frame_bytes()) return true;
  unsigned char last[LOG_FRAME_HEADER_BYTES] = {};
  const uint64_t at = reading.next_frame - reading.frame_bytes();
  if (TRY(log.read_at(at, reinterpret_cast<char*>(last), sizeof last)) < sizeof last) return false;
  return reading.checksum.matches(last + FRAME_CHECKSUM_AT);
}

class Readings {
 public:
  /// The reading of this log under this header from this end, if one was kept.
  std::optional<Reading> find(std::string_view path, const FileLife& log, const std::string& header,
                              const LogEnd& end) {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(readings_, [&](const Reading& reading) {
      return reading.path == path && reading.log == log && reading.header == header && reading.end == end;
    });
    if (found == readings_.end()) return std::nullopt;
    return *found;
  }

  void keep(Reading reading) {
    const std::lock_guard lock(mutex_);
    std::erase_if(readings_, [&](const Reading& kept) { return kept.path == reading.path; });
    if (readings_.size() == REMEMBERED_LOGS) readings_.erase(readings_.begin());
    readings_.push_back(std::move(reading));
  }

 private:
  std::mutex mutex_;
  std::vector<Reading> readings_;
};

Readings& the_readings() {
  static auto* const readings = new Readings;
  return *readings;
}

}  // namespace

Result<std::optional<LogHead>> log_head(std::string_view log_path) {
  const auto log = TRY(unless_not_found(File::open(log_path)));
  if (!log || log->status_at_open().size <= LOG_HEADER_BYTES) return std::nullopt;
  std::string header = TRY(log->read(0, LOG_HEADER_BYTES));
  if (header.size() < LOG_HEADER_BYTES) return std::nullopt;
  return LogHead{
      .header = std::move(header), .device = log->status_at_open().device, .inode = log->status_at_open().inode};
}

Result<PastLogEnd> read_past_log_end(std::string_view log_path, const LogEnd& end) {
  const auto log = TRY(unless_not_found(File::open(log_path)));
  const PastLogEnd nothing_there = end.frames == 0 ? PastLogEnd::Nothing : PastLogEnd::Short;
  if (!log || log->status_at_open().size <= LOG_HEADER_BYTES) return nothing_there;
  const std::string header = TRY(log->read(0, LOG_HEADER_BYTES));
  if (header.size() < LOG_HEADER_BYTES) return nothing_there;
  if (end.frames > 0 && std::memcmp(header.data() + LOG_SALTS_AT, end.salts.data(), LOG_SALTS_BYTES) != 0) {
    return PastLogEnd::Diverges;
  }
  auto reading = the_readings().find(log_path, log->life(), header, end);
  // A log cut shorter than what was read of it was started over, under the same header only by a copy. A commit, once
  // found, stays.
  if (!reading || log->status_at_open().size < reading->next_frame ||
      (!reading->commits && !TRY(looked_at_frames_stand(*reading, *log)))) {
    reading = start_reading(log_path, log->life(), header);
    if (!reading) return nothing_there;
    if (const PastLogEnd past = TRY(start_past(*reading, *log, end)); past != PastLogEnd::Nothing) return past;
  }
  if (!reading->commits) TRY(read_on(*reading, *log));
  const bool commits = reading->commits;
  the_readings().keep(std::move(*reading));
  return commits ? PastLogEnd::Commits : PastLogEnd::Nothing;
}

Result<bool> log_commits_frames(std::string_view log_path) {
  return TRY(read_past_log_end(log_path, {})) == PastLogEnd::Commits;
}

}  // namespace zarvick::sql
