#include "store/earlier_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "sql/log_commits.h"
#include "sql/log_fit.h"
#include "sql/log_index.h"

namespace zarvick {
namespace {

/// SQLite's dead man's switch in the shared memory: every connection that has the file open holds a read lock on it.
constexpr uint64_t SHARED_MEMORY_IN_USE_BYTE = 128;
/// A note is rewritten, and removed, by whoever holds its lock; each holds it for a few looks at files.
constexpr int NOTE_ATTEMPTS = 3;
/// A little longer than a host's read connections stay open while idle, and how often a waiter looks meanwhile.
constexpr int64_t KEEPERS_LET_GO_MS = 3000;
constexpr int64_t KEEPERS_LOOK_MICROSECONDS = 20'000;

/// The log as the note names it.
struct LogIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string header;

  bool operator==(const LogIdentity&) const = default;
};

/// How the log that a note names came to be named.
enum class LogOrigin {
  /// A writer of this module named it before its first frame, as it found it empty or as one found: the note's
  /// strongest word. Every frame that a writer of this module commits to the log is the file's own. Earlier builds'
  /// notes, which name no origin, read so, as those builds read them.
  Begun,
  /// A call found frames in it that fit the file, where nothing told whose the log was (no note, one that cannot be
  /// read as one, or a copy's) and no index at the path counted another log's frames, or beside a note that names
  /// another file. The pair as found is the file's own, as far as anything tells, and a file that takes the path later
  /// does not read the log.
  Paired,
  /// A call found frames in it that fit the file, beside a note that named another log as that file's own, or where
  /// nothing told beside an index at the path of another log's frames: the log came after the note or the index, as a
  /// backup's log put back before its file does, and the file beside it may be the one that it continues or not. Only
  /// such a log waits for the file that comes next, and is judged with it. Earlier builds
  /// named both ways that a log is found fitting as this one, and their notes read so, as those builds read them.
  After,
  /// A call found frames in it that fit the file neither by what they hold nor by an index at the path that counted
  /// them, as a backup's log put back before its file: it stays, and every call fails by name until the file beside it
  /// changes or it goes. The index that the call's check rebuilt from it tells nothing more.
  Unfit,
};

/// The file that the log belongs to, the note itself as it was written (an earlier build's names no note), and the log
/// that it speaks for (an earlier build's names none, nor does a note written before the file had a log). A copy of the
/// folder, a backup put back, or the disk under another device number make the note another file, and the log beside
/// it came along with its own database file: such a note tells nothing of it. Nor does a note of another log, which a
/// backup put back brings, or a copy of the file and its log made aside and renamed in.
struct OwnerNote {
  StoreFileIdentity file;
  /// When the file was born, where the file system keeps it: a file that took its number since is another. Earlier
  /// builds' notes name none.
  std::optional<uint64_t> file_birth;
  std::optional<FileLife> written_as;
  std::optional<FileLife> log;
  LogOrigin origin = LogOrigin::Begun;
};

/// What a note says: the log that a closing writer of a renamed file left, or the file that the log belongs to.
using Note = std::variant<LogIdentity, OwnerNote>;

/// A note as found: what it says, absent when nothing this build reads, and which file it is.
struct FoundNote {
  std::optional<Note> said;
  FileLife life;
};

constexpr std::string_view OWNER_WORD = "file";
/// A note that names the file's birth too.
constexpr std::string_view BORN_OWNER_WORD = "store";

/// After the log's life, how it came to be named. A pair found fitting says so in two words, the last of which is
/// earlier builds' one word for a log found fitting its file, whichever way it came: such a note reads as those builds
/// read it, as a log that came after the note.
constexpr std::array<std::pair<LogOrigin, std::string_view>, 5> ORIGIN_WORDS{{
    {LogOrigin::Begun, "begun"},
    {LogOrigin::Paired, "pair found"},
    {LogOrigin::After, "after"},
    {LogOrigin::Unfit, "unfit"},
    {LogOrigin::After, "found"},
}};

constexpr std::string_view origin_word(LogOrigin origin) {
  return std::ranges::find(ORIGIN_WORDS, origin, &std::pair<LogOrigin, std::string_view>::first)->second;
}

/// How the note's last words say that the log came to be named, and how many they are; absent where they say nothing.
std::optional<std::pair<LogOrigin, size_t>> origin_at_end(std::span<const std::string_view> words) {
  for (const auto& [origin, text] : ORIGIN_WORDS) {
    const auto said = split_words(text);
    if (said.size() <= words.size() && std::ranges::equal(said, words.last(said.size()))) {
      return std::pair{origin, said.size()};
    }
  }
  return std::nullopt;
}
/// More than any note takes.
constexpr uint64_t NOTE_LIMIT_BYTES = 4096;

std::string note_path(std::string_view path) { return std::string(path) + ".earlier-log"; }
std::string index_path(std::string_view path) { return std::string(path) + "-shm"; }

/// Absent when no log is there, or one without a frame.
Result<std::optional<LogIdentity>> log_identity(std::string_view path) {
  const auto log = TRY(sql::log_head(sql::log_path_of(path)));
  if (!log) return std::nullopt;
  return LogIdentity{.device = log->device, .inode = log->inode, .header = hex_encode(log->header)};
}

std::string note_text(const LogIdentity& log) { return fmt::format("{} {} {}\n", log.device, log.inode, log.header); }

std::string life_text(const FileLife& life) {
  return fmt::format("{} {} {}", life.device, life.inode, life.generation);
}

std::string owner_note_text(StoreFileIdentity file, uint64_t birth, const std::optional<FileLife>& log,
                            LogOrigin origin, const FileLife& note) {
  const std::string named = birth == 0 ? fmt::format("{} {} {}", OWNER_WORD, file.device, file.inode)
                                       : fmt::format("{} {} {} {}", BORN_OWNER_WORD, file.device, file.inode, birth);
  return fmt::format("{} {}{}\n", named, life_text(note),
                     log ? fmt::format(" {} {}", life_text(*log), origin_word(origin)) : "");
}

std::optional<StoreFileIdentity> parse_file_identity(std::string_view device_text, std::string_view inode_text) {
  const auto device = parse_integer<uint64_t>(device_text);
  const auto inode = parse_integer<uint64_t>(inode_text);
  if (!device || !inode) return std::nullopt;
  return StoreFileIdentity{.device = *device, .inode = *inode};
}

std::optional<FileLife> parse_life(std::span<const std::string_view> words) {
  const auto file = parse_file_identity(words[0], words[1]);
  const auto generation = parse_integer<uint64_t>(words[2]);
  if (!file || !generation) return std::nullopt;
  return FileLife{.device = file->device, .inode = file->inode, .generation = *generation};
}

/// "file <device> <inode> [<note's life> [<log's life> [<origin>]]]", or, naming the file's birth too, "store <device>
/// <inode> <birth> <note's life> [<log's life> [<origin>]]", where the origin is "begun", "pair found", "after" or
/// "unfit" (or an earlier build's "found").
std::optional<Note> parse_owner_note(std::span<const std::string_view> words) {
  const bool born = words[0] == BORN_OWNER_WORD;
  const auto origin = origin_at_end(words);
  if (origin) words = words.first(words.size() - origin->second);
  const size_t lives_at = born ? 4 : 3;
  if (words.size() < lives_at || (words.size() - lives_at) % 3 != 0) return std::nullopt;
  const size_t lives = (words.size() - lives_at) / 3;
  if (lives > 2 || (born && lives == 0)) return std::nullopt;
  const auto file = parse_file_identity(words[1], words[2]);
  if (!file) return std::nullopt;
  OwnerNote owner{.file = *file};
  if (born && !(owner.file_birth = parse_integer<uint64_t>(words[3]))) return std::nullopt;
  std::optional<FileLife>* const named[] = {&owner.written_as, &owner.log};
  for (size_t life = 0; life < lives; ++life) {
    if (!(*named[life] = parse_life(words.subspan(lives_at + 3 * life, 3)))) return std::nullopt;
  }
  // How it came to be named is said only of a log, and this build says it of each.
  if (origin && !owner.log) return std::nullopt;
  owner.origin = origin ? origin->first : LogOrigin::Begun;
  return owner;
}

std::optional<Note> parse_note(std::string_view text) {
  const auto words = split_words(text);
  if (words.empty()) return std::nullopt;
  if (words[0] == OWNER_WORD || words[0] == BORN_OWNER_WORD) return parse_owner_note(words);
  if (words.size() != 3) return std::nullopt;
  const auto log = parse_file_identity(words[0], words[1]);
  if (!log) return std::nullopt;
  return LogIdentity{.device = log->device, .inode = log->inode, .header = std::string(words[2])};
}

Result<FoundNote> read_note(const std::string& note) {
  auto read = [&]() -> Result<FoundNote> {
    const File file = TRY(File::open(note));
    return FoundNote{.said = parse_note(TRY(file.read(0, NOTE_LIMIT_BYTES))), .life = file.life()};
  }();
  // A FIFO or a device in its place is refused by its path already.
  if (read || read.error().text().find(note) != std::string::npos) return read;
  return with_context(std::move(read), "reading {}", utf8_lossy(note));
}

/// What an owner note tells of the log beside `file`.
enum class Ownership {
  /// The log is the file's own: the note names the file and that very log.
  Its,
  /// The log is another file's: the note, where it was written, names that very log as one that a writer began, or
  /// that was found fitting the file where nothing told whose it was, and another file.
  Another,
  /// The note names the file and that very log as one whose frames fit it not: calls fail by name.
  Unfit,
  /// The note names the file and another log, or none (as an earlier build's does): that log came after the note, as
  /// where a backup's log was put back before its file, or a copy of the folder taken between syncs was written back in
  /// place beside a later sync's log. Where it fits the file, it still waits for the file that comes next.
  CameAfter,
  /// Nothing: the note was written as another note. The folder may have been copied, log and all, or put back, its
  /// note over the note.
  Untold,
  /// That the file came after the note: the note names another file and another log (or none), or another file and
  /// that very log as one that came after or fit no file. A file may have been put back with its own log, or the file
  /// that a log waited for came.
  FileCame,
};

/// Which log it is decides, never its times: SQLite run as root, chmod and chown change a log's status without writing
/// it, and a coarse clock stamps a log renamed in as it stamps one appended to.
Ownership ownership(const OwnerNote& owner, const FileLife& note, StoreFileIdentity file, uint64_t birth,
                    const std::optional<FileLife>& log) {
  // A note written as another note names a file of the folder that it was written in: a file here that has the same
  // number took it after that file was freed, as a copy made once a file was renamed over the path may.
  if (owner.written_as && *owner.written_as != note) return Ownership::Untold;
  // A file put at the path once the one that the note names was removed may have taken its number, as `cp` after `rm`
  // does where nothing holds the removed one: it was born later.
  if (owner.file == file && (!owner.file_birth || birth == 0 || *owner.file_birth == birth)) {
    // Each writer names the log before its first frame, and each call that finds one fitting names it: one that the
    // note does not name came after the note.
    if (owner.log != log) return Ownership::CameAfter;
    return owner.origin == LogOrigin::Unfit ? Ownership::Unfit : Ownership::Its;
  }
  // The note's log keeps its life for as long as a connection holds it, truncated and started over or not: one that a
  // file put back brought, or one that another program made anew, is another file, however it was stamped. A log that
  // came after the note, or fit no file, was named with no file that it is known to belong to: the file beside it now
  // may be the one it continues, as where a backup's log was put back first, and a call came before its file.
  const bool owned = owner.origin == LogOrigin::Begun || owner.origin == LogOrigin::Paired;
  if (owner.written_as && owner.log && owned && owner.log == log) return Ownership::Another;
  return Ownership::FileCame;
}

const OwnerNote* owner_note(const FoundNote& found) {
  return found.said ? std::get_if<OwnerNote>(&*found.said) : nullptr;
}

Result<void> remove_if_there(std::string_view path) {
  auto removed = remove_file(path);
  if (!removed && removed.error().is(ErrorKind::NotFound)) return {};
  return removed;
}

/// When `file` was born, while it is at the path and the file system keeps a birth time; else 0, and the file is known
/// by its number alone, as an earlier build's note names it. Opens nothing: SQLite may hold the file open here.
uint64_t birth_of(std::string_view path, StoreFileIdentity file) {
  const auto found = file_birth(path);
  if (!found || StoreFileIdentity{.device = found->device, .inode = found->inode} != file) return 0;
  return found->birth_ns;
}

/// Which file the log at the path is, whether it holds frames or not; absent where none is there.
Result<std::optional<FileLife>> log_life(std::string_view path) {
  const auto log = TRY(unless_not_found(File::open(sql::log_path_of(path))));
  if (!log) return std::nullopt;
  return log->life();
}

/// Whether the log that the note names, or a copy of it, is still at the path, and so would be read with the file
/// there. Its header tells it: a log started over has another.
Result<bool> stale_log_there(std::string_view path, const LogIdentity& noted) {
  const auto log = TRY(log_identity(path));
  return log && log->header == noted.header;
}

/// The connections of other processes to whatever file is at the path hold the shared memory's switch.
Result<bool> log_open_elsewhere(std::string_view path) {
  const auto locked = TRY(unless_not_found(byte_locked_by_other_process(index_path(path), SHARED_MEMORY_IN_USE_BYTE)));
  return locked.value_or(false);
}

/// Once no process has the log open. The wal-index still counts its frames, and a connection that came between the
/// look and the removal would keep it in use: so it is cleared too, for whoever reads it next to build it anew from
/// the log at the path. Between the look and the removal only a program that heeds no note can have opened the log.
Result<void> remove_log(std::string_view path) {
  TRY(remove_if_there(sql::log_path_of(path)));
  return sql::clear_index_beside(path);
}

/// What was found, where nothing was waited for: another process's connection would read on in the log.
Error log_open_elsewhere_error(std::string_view path) {
  return Error(
      fmt::format("another file has taken the place of {}, and the log there still holds what was written to the "
                  "earlier file: another process has that log open, and it is removed once none has",
                  utf8_lossy(path)));
}

/// What was found, where the file would be left malformed without the log.
Error not_whole_alone_error(std::string_view path) {
  return Error(
      fmt::format("{0} is not whole without its own log, and the log beside it holds what was written to "
                  "another file: both are left as they are; put back the log that was copied with {0}, or a "
                  "whole backup of the store",
                  utf8_lossy(path)));
}

/// `keeper` keeps open a wal-index that does not count what the log at the path commits: another process, or this one,
/// in a connection that a call of another thread, or an export snapshot, holds, which a new connection shares.
Error index_of_another_log_error(std::string_view path, std::string_view keeper, std::string_view until) {
  return Error(
      fmt::format("{} keeps the wal-index beside {} open, which does not count what the log there commits: the "
                  "store's files were put back under it, or another program's writer was cut off at its commit; the "
                  "store is read once {}",
                  keeper, utf8_lossy(path), until));
}

/// What was found, where the note names the file at the path but not the log beside it, whose frames do not fit the
/// file, and no index at the path counts them: a log put back before its file, perhaps.
Error unknown_log_error(std::string_view path) {
  return Error(
      fmt::format("the log beside {0} does not fit it, and nothing tells that it is the store's own: both "
                  "are left as they are; put back the store file that was copied with that log, or remove "
                  "the log to read {0} alone",
                  utf8_lossy(path)));
}

/// How the note, where it was written, names `file`, with its birth, and the log beside it; absent where it does not.
std::optional<LogOrigin> named_origin(std::string_view path, const std::string& note, StoreFileIdentity file) {
  const auto found = read_note(note);
  const auto* owner = found ? owner_note(*found) : nullptr;
  if (!owner || owner->file != file || !owner->written_as || *owner->written_as != found->life) return std::nullopt;
  if (owner->file_birth.value_or(0) != birth_of(path, file)) return std::nullopt;
  const auto log = log_life(path);
  if (!log || !owner->log || owner->log != *log) return std::nullopt;
  return owner->origin;
}

/// Whether the index beside the path misses nothing of the log there that SQLite would not read soundly by it: where
/// the note names the file and the log as one that a writer of this module began, frames that the index misses were
/// cut off at a commit, and the file is read without them, as SQLite reads it.
bool index_reads_log_soundly(sql::IndexOfLog found, std::string_view path, StoreFileIdentity file) {
  switch (found) {
    case sql::IndexOfLog::TheLog:
      return true;
    case sql::IndexOfLog::AnotherLog:
      return false;
    case sql::IndexOfLog::MissesCommit:
      return named_origin(path, note_path(path), file) == LogOrigin::Begun;
  }
  return false;
}

/// Another process keeps a wal-index that does not count what the log at the path commits, as after files were put
/// back under it: a connection here would read that log by it.
Result<bool> index_of_another_log_kept_elsewhere(std::string_view path, StoreFileIdentity file) {
  return !index_reads_log_soundly(TRY(sql::index_beside(path)), path, file) && TRY(log_open_elsewhere(path));
}

/// When a wait at a path last ended in vain: the calls of this process that come soon after, and a call's next attempt,
/// look once and wait no more.
class VainWaits {
 public:
  bool recent(std::string_view path) {
    const std::lock_guard lock(mutex_);
    return path == path_ && monotonic_time_ms() - ended_ms_ < KEEPERS_LET_GO_MS;
  }

  void ended(std::string_view path) {
    const std::lock_guard lock(mutex_);
    path_ = path;
    ended_ms_ = monotonic_time_ms();
  }

 private:
  std::mutex mutex_;
  std::string path_;
  int64_t ended_ms_ = 0;
};

VainWaits& vain_waits() {
  static auto* const waits = new VainWaits;
  return *waits;
}

/// A host of this module lets go of such an index at its next call, or once its connections have been idle a while, as
/// it does where another program's writer was cut off at its commit and left its keepers reading by the index of the
/// log before: so the first connection of a process waits that long for them, and then the store is read as it now is.
/// A program that heeds none of this keeps the index until it ends, and every call fails by name meanwhile. The wait
/// holds only the claims at this path.
Result<void> refuse_index_of_another_log(std::string_view path, StoreFileIdentity file) {
  const int64_t started_ms = monotonic_time_ms();
  const bool wait = !vain_waits().recent(path);
  while (TRY(index_of_another_log_kept_elsewhere(path, file))) {
    if (!wait || busy_wait_is_cancelled() || monotonic_time_ms() - started_ms >= KEEPERS_LET_GO_MS) {
      if (wait) vain_waits().ended(path);
      return fail(index_of_another_log_error(path, "another process", "that process has closed it"));
    }
    sleep_microseconds(KEEPERS_LOOK_MICROSECONDS);
  }
  return {};
}

/// Two writers of this process would write one temporary file.
std::mutex& note_writing() {
  static std::mutex writing;
  return writing;
}

/// Whether a FIFO, a socket or a device stands in the note's place: no writer replaces one, and every call fails on it.
bool special_in_place_of_note(const std::string& note) {
  const auto status = lstat_path(note);
  return status && status->is_special();
}

/// A FIFO, a socket or a device in the note's place is not replaced, as `write_owner_note` leaves it.
Result<void> write_note(const std::string& note, std::string_view text) {
  const std::array<std::string_view, 1> pieces{text};
  const std::lock_guard guard(note_writing());
  if (special_in_place_of_note(note)) return fail("{} is not a regular file", utf8_lossy(note));
  return replace_file(note, note + ".next", pieces);
}

/// Names the file and the log that is beside it now, as `origin` says it came to be named.
Result<void> write_owner_note(std::string_view path, const std::string& note, StoreFileIdentity file,
                              LogOrigin origin) {
  const uint64_t birth = birth_of(path, file);
  const auto log = TRY(log_life(path));
  const auto text = [&](const FileLife& life) { return owner_note_text(file, birth, log, origin, life); };
  const std::lock_guard guard(note_writing());
  // The writer of each new log names it. Written over where it is, under its lock, the note frees no inode, which costs
  // a sync that finds nothing changed more than the rest of its look at the note; where it cannot be, it is replaced,
  // as a link is, or a file of two names: the file elsewhere, another store's note perhaps, is not the note to write.
  // A FIFO, a socket or a device is not replaced: it fails every call by name until it is removed.
  auto overwritten = overwrite_telling_its_life(note, text);
  if (overwritten) return {};
  if (special_in_place_of_note(note)) return overwritten;
  return replace_file_telling_its_life(note, note + ".next", text);
}

/// A log and the file that it was judged beside, with what they were found to hold.
template <typename Verdict>
struct Judged {
  std::string path;
  StoreFileIdentity file;
  LogIdentity log;
  Verdict verdict;
};

/// The latest judgements of this process: for a folder where the note cannot be written to say what was found, and
/// for a file that stays beside a log that it cannot do without.
template <typename Verdict>
class Judgements {
 public:
  std::optional<Verdict> find(std::string_view path, StoreFileIdentity file, const LogIdentity& log) const {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(judged_, [&](const Judged<Verdict>& earlier) {
      return earlier.path == path && earlier.file == file && earlier.log == log;
    });
    if (found == judged_.end()) return std::nullopt;
    return found->verdict;
  }

  void keep(Judged<Verdict> judged) {
    const std::lock_guard lock(mutex_);
    if (judged_.size() == KEPT) judged_.erase(judged_.begin());
    judged_.push_back(std::move(judged));
  }

 private:
  static constexpr size_t KEPT = 16;

  mutable std::mutex mutex_;
  std::vector<Judged<Verdict>> judged_;
};

template <typename Verdict>
Judgements<Verdict>& the_judgements() {
  static auto* const judgements = new Judgements<Verdict>;
  return *judgements;
}

/// Reads every page of the file once for each log beside each file, as `judge` does.
template <typename Verdict>
Result<Verdict> judge_once(std::string_view path, StoreFileIdentity file, const LogIdentity& log,
                           Result<Verdict> (*judge)(std::string_view)) {
  if (const auto verdict = the_judgements<Verdict>().find(path, file, log)) return *verdict;
  const Verdict verdict = TRY(judge(path));
  // Another file that took the path meanwhile may have been judged in its place.
  const auto status = TRY(stat_path(path));
  if (StoreFileIdentity{.device = status.device, .inode = status.inode} != file) return fail(store_went_away(path));
  the_judgements<Verdict>().keep({.path = std::string(path), .file = file, .log = log, .verdict = verdict});
  return verdict;
}

/// Whether the file alone is already known to pass the check.
enum class Alone { Unjudged, Whole };

/// What a log that the note cannot place holds beside the file.
struct UntoldLog {
  sql::LogFit fit = sql::LogFit::Undecided;
  /// Whose frames the index at the path counted before the check: where they are the log's, connections at the path
  /// read it, as one of a file that another took the place of; where they are another log's, the log came after them.
  sql::IndexedFrames indexed = sql::IndexedFrames::None;
};

/// Looks at the index first: the check's own connection builds it anew from the log where no other keeps it.
Result<UntoldLog> judge_untold_log(std::string_view path) {
  const sql::IndexedFrames indexed = TRY(sql::frames_indexed_beside(path));
  return UntoldLog{.fit = TRY(sql::judge_log_fit(path)), .indexed = indexed};
}

/// What the note told of a log that it does not name as the file's own nor as another file's.
enum class Told {
  /// Nothing: there is no note, or one that cannot be read as one, or a copy's.
  Nothing,
  /// That the file came after the note, which names another file.
  FileCame,
  /// That the log came after the note, which names the file and another log, or none.
  LogCame,
};

/// How a log found fitting its file is named. Where the note tells nothing, the index at the path still may: one that
/// counts another log's frames was built before this log took that log's place, as where a backup's log was put back
/// before its file with a call between, and the log waits for the file that comes next, as it would beside the note
/// that named the log it replaced. Beside an index of that very log, or none, the pair as found is the file's own. A
/// file that came after the note brought the log, or found it there: the pair is its own, whatever the index counts.
LogOrigin found_fitting(Told told, sql::IndexedFrames indexed) {
  switch (told) {
    case Told::Nothing:
      return indexed == sql::IndexedFrames::OfAnotherLog ? LogOrigin::After : LogOrigin::Paired;
    case Told::FileCame:
      return LogOrigin::Paired;
    case Told::LogCame:
      return LogOrigin::After;
  }
  return LogOrigin::After;
}

/// The log's frames, which the note says are not `file`'s: they go once no other process has the log open, unless the
/// file without them fails the check, as one into which SQLite copied part of its own log may.
Result<void> drop_log_of_another_file(std::string_view path, StoreFileIdentity file, Alone alone = Alone::Unjudged) {
  const auto log = TRY(log_identity(path));
  if (!log) return {};
  if (TRY(log_open_elsewhere(path))) return fail(log_open_elsewhere_error(path));
  if (alone == Alone::Unjudged && !TRY(judge_once<bool>(path, file, *log, sql::file_alone_is_whole))) {
    return fail(not_whole_alone_error(path));
  }
  // What goes is the log that was looked at: one started over since, by a program that heeds no note, holds what was
  // written to the file at the path.
  const auto now = TRY(log_identity(path));
  if (now && *now != *log) return {};
  return remove_log(path);
}

/// Where the note cannot tell whose the log is, what the file and the log hold decides. A copy of the folder holds a
/// log that its file fits, and the note is written anew to say that it was found so, as what was `told` and the index
/// say: as the pair, or as a log that came after the note and waits for the file that comes next. A file put at the
/// path, renamed over it or written into it, fits no log that the earlier file's writer left, which the index at the
/// path still counts, and that log goes as it would where the note was written. A log that fits neither the file nor
/// anything that was read here, as a backup's put back before its file, stays, the note says so, and every call fails
/// by name until its file comes or it is removed. A file that is damaged alone keeps the log, as SQLite reads it.
Result<void> settle_untold_log(std::string_view path, StoreFileIdentity file, const std::string& note,
                               Told told = Told::Nothing) {
  const auto log = TRY(log_identity(path));
  if (!log) return {};
  const UntoldLog found = TRY(judge_once<UntoldLog>(path, file, *log, judge_untold_log));
  switch (found.fit) {
    case sql::LogFit::Fits:
      // Where it cannot be written, the next writer tries again.
      (void)write_owner_note(path, note, file, found_fitting(told, found.indexed));
      return {};
    case sql::LogFit::Foreign:
      if (found.indexed == sql::IndexedFrames::OfTheLog) return drop_log_of_another_file(path, file, Alone::Whole);
      // Where it cannot be written, the next opener of another process judges again, before an index that counts it.
      (void)write_owner_note(path, note, file, LogOrigin::Unfit);
      return fail(unknown_log_error(path));
    case sql::LogFit::Undecided:
      return {};
  }
  return {};
}

/// Why what stands in the place of the note cannot be one, in the system's words: a directory, a file of another kind,
/// or one that the caller may not open. Absent where the failure is of another kind, which removing it would not mend.
std::optional<std::string> unusable_note_reason(const std::string& note, const Error& failure) {
  // A directory opens and locks, and fails its read with EISDIR; a FIFO or a device fails it by its path alone.
  const int code = failure.os_error();
  if (code == EISDIR || code == EACCES || code == EPERM) return Error::from_errno(code).text();
  if (special_in_place_of_note(note)) return "is not a regular file";
  return std::nullopt;
}

/// Fails naming the note and what to do, where the thing in its place cannot be one: every opener would fail on it.
template <typename T>
Result<T> as_note(Result<T> result, const std::string& note, std::string_view path) {
  if (result) return result;
  const auto reason = unusable_note_reason(note, result.error());
  if (!reason) return result;
  return fail(
      Error(fmt::format("{} cannot serve as the note that tells which file the log beside {} belongs to ({}): "
                        "remove it, or make it a regular file that the user who runs the calls can read and "
                        "write; the next call that writes the store, such as a sync, writes it anew",
                        utf8_lossy(note), utf8_lossy(path), *reason)));
}

/// Whoever holds the note may be judging the log of a copy, which reads every page of the store: for as long as a read
/// of the whole file takes, and longer on a slow disk or a busy machine. Every caller, a sync as well as a read, waits
/// for that judgement however long it takes, and then reads as a call after it would; a holder that dies lets go of the
/// lock with it. Only a call whose host has ended gives up. Absent where no note is there.
Result<std::optional<FileLock>> wait_for_note(const std::string& note, std::string_view path) {
  auto lock = FileLock::wait_on_existing(note, busy_wait_is_cancelled);
  if (lock || lock.error().is(ErrorKind::NotFound)) return unless_not_found(std::move(lock));
  if (busy_wait_is_cancelled()) {
    return fail(Error(fmt::format("the host ended this call while another process held {}, judging whose the log "
                                  "beside {} is",
                                  utf8_lossy(note), utf8_lossy(path)),
                      ErrorKind::Cancelled));
  }
  return as_note(with_context(std::move(lock), "locking {}", utf8_lossy(note)), note, path);
}

/// Acts on what an owner note tells of the log beside `file`.
Result<void> settle_owner_note(std::string_view path, StoreFileIdentity file, const std::string& note,
                               const OwnerNote& owner, const FileLife& written) {
  switch (ownership(owner, written, file, birth_of(path, file), TRY(log_life(path)))) {
    case Ownership::Its:
      return {};
    case Ownership::Unfit:
      return fail(unknown_log_error(path));
    case Ownership::Another:
      return drop_log_of_another_file(path, file);
    case Ownership::CameAfter:
      return settle_untold_log(path, file, note, Told::LogCame);
    case Ownership::FileCame:
      return settle_untold_log(path, file, note, Told::FileCame);
    case Ownership::Untold:
      return settle_untold_log(path, file, note);
  }
  return {};
}

/// A note that names the log that a closing writer of a renamed file left goes, and that log with it while it is there.
Result<void> settle_log_note(std::string_view path, StoreFileIdentity file, const std::string& note,
                             const LogIdentity& noted) {
  if (TRY(stale_log_there(path, noted))) {
    // No connection is left to the earlier file, and the next to the file at the path makes the shared memory anew.
    TRY(drop_log_of_another_file(path, file));
  }
  return with_context(remove_if_there(note), "removing {}", utf8_lossy(note));
}

/// Where no note is there, or a link that leads nowhere, and the log commits frames: an empty note in its place, which
/// tells nothing, so that the one opener that locks it judges the two by what they hold, and the others wait for it.
/// Where none can be made, the opener judges them unlocked.
Result<bool> settle_without_note(std::string_view path, StoreFileIdentity file, const std::string& note) {
  if (!TRY(sql::log_commits_frames(sql::log_path_of(path)))) return true;
  const auto status = lstat_path(note);
  if (status && status->type != FileType::Symlink) return false;
  if (!status && !status.error().is(ErrorKind::NotFound)) return fail(status.error());
  if (write_note(note, "")) return false;
  TRY(settle_untold_log(path, file, note));
  return true;
}

/// Answers false when the note was removed or replaced before its lock was had, and should be looked at again.
Result<bool> settle_note(std::string_view path, StoreFileIdentity file) {
  const std::string note = note_path(path);
  const auto lock = TRY(wait_for_note(note, path));
  // No note tells nothing, as one that cannot be read tells nothing: a store whose note was removed may hold another
  // store's file renamed in beside its log.
  if (!lock) return settle_without_note(path, file, note);
  if (!lock->held_at(note)) return false;
  const auto found = TRY(unless_not_found(as_note(read_note(note), note, path)));
  if (!found) return false;
  // A note that reads as none, cut short or written by another program, is no sign that the log is the file's own.
  if (!found->said) {
    TRY(settle_untold_log(path, file, note));
  } else if (const auto* owner = owner_note(*found)) {
    TRY(settle_owner_note(path, file, note, *owner, found->life));
  } else {
    TRY(settle_log_note(path, file, note, std::get<LogIdentity>(*found->said)));
  }
  return true;
}

}  // namespace

Result<void> note_earlier_log(std::string_view path, const sql::HeldLog& held) {
  const auto log = TRY(log_identity(path));
  // A log put at the path since, as files put back are, is not the one that the writer holds.
  if (!log || log->header != hex_encode(held.header)) return {};
  if (!held.file || held.file->device != log->device || held.file->inode != log->inode) return {};
  return write_note(note_path(path), note_text(*log));
}

Result<void> note_log_owner(std::string_view path, StoreFileIdentity file) {
  if (path.empty()) return {};
  const std::string note = note_path(path);
  // A writer opened while another connection keeps the log finds the note as the last one left it. The last to close
  // removes the log, so the next writer names the one that SQLite makes anew. A log that a call found fitting the file
  // is named as begun too, before this writer puts a frame in it: from then on it holds what was written to this file,
  // which a file renamed over the path must not read, and a commit of this writer that was cut off is its own.
  if (named_origin(path, note, file) == LogOrigin::Begun) return {};
  // An opener that holds the lock on the note it settles looks again once that note is replaced.
  const auto lock = TRY(wait_for_note(note, path));
  auto written = write_owner_note(path, note, file, LogOrigin::Begun);
  if (written || named_origin(path, note, file) == LogOrigin::Begun) return {};
  // A directory, a FIFO, a socket or a device in the note's place stays, and fails this writer as it fails the first
  // connection of a process.
  if (const auto status = lstat_path(note); status && (status->is_directory() || status->is_special())) {
    return as_note(std::move(written), note, path);
  }
  // Without a note, a later opener decides by what the file and the log hold.
  if (remove_if_there(note)) return {};
  return with_context(std::move(written), "noting in {} which file the log beside {} belongs to", utf8_lossy(note),
                      utf8_lossy(path));
}

Result<void> await_judgement_elsewhere(std::string_view path) {
  if (path.empty()) return {};
  TRY(wait_for_note(note_path(path), path));
  return {};
}

Result<void> refuse_earlier_log(std::string_view path, StoreFileIdentity file) {
  if (path.empty()) return {};
  TRY(refuse_index_of_another_log(path, file));
  for (int attempt = 1;; ++attempt) {
    if (TRY(settle_note(path, file))) return {};
    if (attempt == NOTE_ATTEMPTS) {
      return fail(
          "the note beside {} that names the file its log belongs to was replaced each of the {} times it was "
          "locked",
          utf8_lossy(path), NOTE_ATTEMPTS);
    }
  }
}

Result<bool> reads_by_index_of_another_log(sql::Connection& store) {
  const std::string_view path = store.file_path();
  if (path.empty()) return false;
  const sql::IndexOfLog found = TRY(sql::mapped_index_of_log(store.handle()));
  if (found == sql::IndexOfLog::TheLog) return false;
  // The path names the connection's file while it is lent, and any other file only where the note names none.
  const auto status = TRY(stat_path(path));
  return !index_reads_log_soundly(found, path, {.device = status.device, .inode = status.inode});
}

Result<void> refuse_index_held_here(sql::Connection& store) {
  if (store.file_path().empty()) return {};
  // The connection maps the index as it first reads.
  TRY(store.execute_script("PRAGMA schema_version"));
  if (TRY(reads_by_index_of_another_log(store)))
    return fail(index_of_another_log_error(store.file_path(), "this process",
                                           "the calls and snapshots that hold it have ended"));
  return {};
}

Error earlier_log_error(std::string_view path) {
  return Error(
      fmt::format("another file has taken the place of {}, and the log there still holds what was written to "
                  "the earlier file: its other readers kept it longer than a busy store is waited for",
                  utf8_lossy(path)));
}

}  // namespace zarvick
