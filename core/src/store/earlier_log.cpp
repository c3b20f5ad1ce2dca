#include "store/earlier_log.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "sql/busy.h"

namespace zarvick {
namespace {

/// A log's header: its format, page size, checkpoint sequence, salts and their checksum. A writer that starts the log
/// over writes a new one, and a truncating checkpoint leaves none.
constexpr uint64_t LOG_HEADER_BYTES = 32;
/// SQLite's dead man's switch in the shared memory: every connection that has the file open holds a read lock on it.
constexpr uint64_t SHARED_MEMORY_IN_USE_BYTE = 128;
/// A note is rewritten, and removed, by whoever holds its lock; each holds it for a few looks at files.
constexpr int NOTE_ATTEMPTS = 3;

/// The log as the note names it.
struct LogIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string header;

  bool operator==(const LogIdentity&) const = default;
};

/// What a note says: the log that a closing writer of a renamed file left, or the file that the log belongs to.
using Note = std::variant<LogIdentity, StoreFileIdentity>;

constexpr std::string_view OWNER_WORD = "file";
/// More than any note takes.
constexpr uint64_t NOTE_LIMIT_BYTES = 4096;

std::string note_path(std::string_view path) { return std::string(path) + ".earlier-log"; }
std::string log_path(std::string_view path) { return std::string(path) + "-wal"; }

/// Absent when no log is there, or one without a frame.
Result<std::optional<LogIdentity>> log_identity(std::string_view path) {
  const auto log = TRY(unless_not_found(File::open(log_path(path))));
  if (!log) return std::nullopt;
  const std::string header = TRY(log->read(0, LOG_HEADER_BYTES));
  if (header.size() < LOG_HEADER_BYTES || log->status_at_open().size <= LOG_HEADER_BYTES) return std::nullopt;
  const FileStat& status = log->status_at_open();
  return LogIdentity{.device = status.device, .inode = status.inode, .header = hex_encode(header)};
}

std::string note_text(const LogIdentity& log) { return fmt::format("{} {} {}\n", log.device, log.inode, log.header); }

std::string owner_note_text(StoreFileIdentity file) {
  return fmt::format("{} {} {}\n", OWNER_WORD, file.device, file.inode);
}

std::optional<StoreFileIdentity> parse_file_identity(std::string_view device_text, std::string_view inode_text) {
  const auto device = parse_integer<uint64_t>(device_text);
  const auto inode = parse_integer<uint64_t>(inode_text);
  if (!device || !inode) return std::nullopt;
  return StoreFileIdentity{.device = *device, .inode = *inode};
}

std::optional<Note> parse_note(std::string_view text) {
  const auto words = split_words(text);
  if (words.size() != 3) return std::nullopt;
  if (words[0] == OWNER_WORD) return parse_file_identity(words[1], words[2]);
  const auto log = parse_file_identity(words[0], words[1]);
  if (!log) return std::nullopt;
  return LogIdentity{.device = log->device, .inode = log->inode, .header = std::string(words[2])};
}

Result<void> remove_if_there(std::string_view path) {
  auto removed = remove_file(path);
  if (!removed && removed.error().is(ErrorKind::NotFound)) return {};
  return removed;
}

/// Whether the log that the note names is still at the path, and so would be read with the file there.
Result<bool> stale_log_there(std::string_view path, const LogIdentity& noted) {
  return TRY(log_identity(path)) == noted;
}

/// The connections of other processes to whatever file is at the path hold the shared memory's switch.
Result<bool> log_open_elsewhere(std::string_view path) {
  const auto locked =
      TRY(unless_not_found(byte_locked_by_other_process(std::string(path) + "-shm", SHARED_MEMORY_IN_USE_BYTE)));
  return locked.value_or(false);
}

/// The log's frames, which the note says are not `file`'s: they go once no other process has the log open.
Result<void> drop_log_of_another_file(std::string_view path) {
  if (!TRY(log_identity(path))) return {};
  if (TRY(log_open_elsewhere(path))) return fail(earlier_log_error(path));
  // Only a program that heeds no note can have opened the log since the look.
  return remove_if_there(log_path(path));
}

/// Answers false when the note was removed or replaced before its lock was had, and should be looked at again.
Result<bool> settle_note(std::string_view path, StoreFileIdentity file) {
  const std::string note = note_path(path);
  const auto lock = TRY(unless_not_found(FileLock::wait_on_existing(note, sql::busy_wait_limit_microseconds() / 1000)));
  if (!lock) return true;
  if (!lock->held_at(note)) return false;
  const auto recorded = parse_note(TRY(read_file(note, NOTE_LIMIT_BYTES)));
  if (const auto* owner = recorded ? std::get_if<StoreFileIdentity>(&*recorded) : nullptr) {
    if (*owner != file) TRY(drop_log_of_another_file(path));
    return true;
  }
  if (recorded && TRY(stale_log_there(path, std::get<LogIdentity>(*recorded)))) {
    if (TRY(log_open_elsewhere(path))) return fail(earlier_log_error(path));
    // No connection is left to the earlier file, and the next to the file at the path makes the shared memory anew.
    // Between the look and the removal only a program that heeds no note can have opened the log.
    if (TRY(stale_log_there(path, std::get<LogIdentity>(*recorded)))) TRY(remove_if_there(log_path(path)));
  }
  TRY(remove_if_there(note));
  return true;
}

/// Whether the note at `note` names `file` already.
bool names_owner(std::string_view note, StoreFileIdentity file) {
  const auto text = read_file(note, NOTE_LIMIT_BYTES);
  const auto recorded = text ? parse_note(*text) : std::nullopt;
  const auto* owner = recorded ? std::get_if<StoreFileIdentity>(&*recorded) : nullptr;
  return owner && *owner == file;
}

Result<void> write_note(const std::string& note, std::string_view text) {
  const std::array<std::string_view, 1> pieces{text};
  return replace_file(note, note + ".next", pieces);
}

}  // namespace

Result<void> note_earlier_log(std::string_view path) {
  const auto log = TRY(log_identity(path));
  if (!log) return {};
  return write_note(note_path(path), note_text(*log));
}

Result<void> note_log_owner(std::string_view path, StoreFileIdentity file) {
  if (path.empty()) return {};
  const std::string note = note_path(path);
  // A sync that finds nothing changed opens its writer with the note as the last one left it.
  if (names_owner(note, file)) return {};
  // Two writers of this process would write one temporary file; no lock is there to take before the first note.
  static std::mutex writing;
  const std::lock_guard guard(writing);
  if (names_owner(note, file)) return {};
  // An opener that holds the lock on the note it settles looks again once that note is replaced.
  const auto lock = TRY(unless_not_found(FileLock::wait_on_existing(note, sql::busy_wait_limit_microseconds() / 1000)));
  auto written = write_note(note, owner_note_text(file));
  if (written || names_owner(note, file)) return {};
  // Without a note, the frames that the writer puts in the log read as its file's own.
  if (remove_if_there(note)) return {};
  return with_context(std::move(written), "noting which file the log beside {} belongs to", utf8_lossy(path));
}

Result<void> refuse_earlier_log(std::string_view path, StoreFileIdentity file) {
  if (path.empty()) return {};
  for (int attempt = 1;; ++attempt) {
    if (TRY(settle_note(path, file))) return {};
    if (attempt == NOTE_ATTEMPTS) return fail(earlier_log_error(path));
  }
}

Error earlier_log_error(std::string_view path) {
  return Error(
      fmt::format("another file has taken the place of {}, and the log there still holds what was written to "
                  "the earlier file: its other readers kept it longer than a busy store is waited for",
                  utf8_lossy(path)));
}

}  // namespace zarvick
