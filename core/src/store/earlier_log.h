#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "sql/log_index.h"
#include "store/file_claims.h"

// SQLite names the log after the path, not the file, and any file at the path reads the log there as its own pages,
// and copies them into itself as it closes. A file renamed over the path would so read the last frames of the earlier
// file: those that a writer of the earlier file could not copy in because reads of another process kept them (while a
// sync went on, or after it), or those of a writer that was killed. So a note beside the path names the file that the
// log belongs to, and says so before a writer of this module puts its first frame in the log: any opener that finds
// frames in the log and a note naming another file knows they are not its file's. While another process has the log
// open, every open fails by name; once none has, the log goes first, and the wal-index that counted its frames is
// cleared with it. The earlier file keeps what it held before those frames, unless its last reader copies them in. A
// file that SQLite has copied part of its own log into may not be whole without that log: the log goes only once the
// file has passed the integrity check alone, and otherwise every open fails by name and both are left as they are.
//
// The note names the log that it speaks for as it names itself and the file: by device, inode and the inode's
// generation. SQLite makes the log as the first connection reads the file, and removes it as the last one closes, so
// each writer that finds another log there names it before its first frame. Only a log that the note names, beside a
// file that the note does not name, goes as another file's: that is the file renamed over the path, whoever opened
// the log since and whatever its times say. Only a log that the note names, beside the file that it names, is that
// file's own. A file put back with its own log (by rsync, mv, tar or cp, in any order) brings a log that the note does
// not name, and a copy of the whole folder (or a backup of it put back, or the disk under another device number) holds
// a note that is another file. A copy of the folder taken between syncs holds no log, which the last connection
// removed: written back over the folder in place (by `cp -a`, `tar -x --overwrite` or `rsync --inplace`), its note
// names the file that the copy's file is written into, and a log that is gone, while the log there came after the
// note. Such a note cannot tell whether the log came along with its own database file or another file took the path's
// content; nor can an earlier build's note, which names no log, nor a note that cannot be read as one (empty, cut
// short, or written by another program). There what the file and the log hold decides (`sql::judge_log_fit`): a log
// that fits its file reads as the file's own, and the note is written anew to say how it was found so; one that fits
// only the file alone goes, as another file's. Where nothing told whose the log was (no note, one that cannot be read,
// a copy's, or one that names another file), the pair as found is the file's own, and a file renamed over the path
// later does not read the log, as it would not read one that a writer began. Only a log that came beside the file
// after the note had named another log as that file's own, as a backup's log put back before its file, waits for the
// file that comes next and is judged with it; so does one that came after the wal-index at the path, which counts
// another log's frames, where no note of the folder tells. A writer of this module names a found log as begun before it
// puts a frame in it, as it names a log that it finds empty. A file that is byte for byte the one that the log
// continues cannot be told from it, and reads with the log as its later state.
//
// rsync also passes over a wal-index whose size and time did not change. Another process that holds it open keeps it
// counting the frames of the log that was replaced, and SQLite would read the log put back by it: while it does, every
// open fails by name. Once none holds it, the next opener builds it anew from the log at the path.
//
// A writer of a file that was renamed away, which could not empty the log as it closed, names the log itself as it
// stands (its device, inode and header; so did earlier builds): no file at the path, not even the earlier one renamed
// back (no sign tells it from a new file that took its inode number), reads that log or a copy of it, which keeps its
// header. The note names the file by its birth time as well as its inode number: a file that took the number of a
// deleted one, put at the path before any opener came (as `cp` does after `rm` where nothing holds the deleted one),
// was born later, and is another file. Where the file system keeps no birth time, or beside an earlier build's note,
// it would read the log of the deleted one. A store without a note (written by an earlier build) reads its log as its
// own, and its next writer writes the note.

namespace zarvick {

/// Notes that the log beside the store at `path` (SQLite's name for it) holds frames of a file that is no longer there,
/// for the writer of that file, which holds `held`. Notes nothing when the log holds none, or is another file than the
/// writer's: a log put back may begin as the writer's does, as a later copy of one log does.
Result<void> note_earlier_log(std::string_view path, const sql::HeldLog& held);

/// For a connection that may write `file` at `path`, once it has read the file and before it writes: makes the note
/// name that file and the log beside it, unless it does. Where the note cannot be written, it is removed, and the log
/// reads as the file's own, as in a store without a note; fails where it can be neither written nor removed, since
/// every opener would take the frames for another file's.
Result<void> note_log_owner(std::string_view path, StoreFileIdentity file);

/// For the first connection of this process to `file` at `path`, before it reads anything, while no other connection
/// of this process is open at the path: fails by name while the log there holds frames that a note says are not that
/// file's, and another process has it open; once none has, removes that log and clears the wal-index. A note that
/// names a log no longer there goes. Where the note cannot tell whose the log is, as where it names another log than
/// the one there or cannot be read as a note, reads every page of the file to judge, once. Waits for the judgement of
/// another process, however long it takes, unless the call's host ends.
Result<void> refuse_earlier_log(std::string_view path, StoreFileIdentity file);

/// Waits while another process holds the note beside `path`, as it does while it judges the log there, however long
/// that takes, holding nothing of this process: so that the first connection here, which looks at the note while every
/// other connection of this process waits to open or close, finds it free, and the process's other calls go on
/// meanwhile. Fails only where the note cannot be locked, or the call's host has ended.
Result<void> await_judgement_elsewhere(std::string_view path);

/// Whether the wal-index that the connection has mapped does not count what the log at its path commits, so that it
/// reads another log by it: a log that the note names as begun by a writer of this module beside the connection's file
/// is read soundly by an index that misses a transaction cut off at its commit.
Result<bool> reads_by_index_of_another_log(sql::Connection& store);

/// For a connection that joins others of this process on its file, before it reads: fails by name where the wal-index
/// that they keep open counts the frames of another log than the one at the path. A host's idle connections that read
/// by such an index are closed before a call opens another, so only those in use keep it.
Result<void> refuse_index_held_here(sql::Connection& store);

/// For a writer of a file renamed away that waited for the readers of its log as long as a busy store is waited for:
/// "another file has taken the place of {path}, and the log there still holds what was written to the earlier file: its
/// other readers kept it longer than a busy store is waited for"
Error earlier_log_error(std::string_view path);

}  // namespace zarvick
