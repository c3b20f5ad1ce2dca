#pragma once

#include <string_view>

#include "base/error.h"

// SQLite reads the log beside a database as pages of that file, whatever file the log continues. Where nothing else
// tells whose the log is, what the two hold does, as far as SQLite's integrity check of them goes: frames written over
// another file put pages among the file's own that do not fit them (an index that lacks rows of its table, a b-tree
// whose pages lead to pages of the other file, a full-text index of other rows), while the file that the log continues
// fits it page for page. The check cannot tell a file from a byte-for-byte copy of the one that the log continues,
// which reads with it as that file's later state, nor frames of another file that happen to fit its pages.

namespace zarvick::sql {

/// How the database at `path` reads with the log beside it.
enum class LogFit {
  /// The file with its log passes the integrity check.
  Fits,
  /// The file with its log fails it, and the file alone passes it: the log continues another file.
  Foreign,
  /// Both fail: the file is damaged itself, and nothing tells whose the log is.
  Undecided,
};

/// Checks the database at `path` with its log, and where that fails, the file alone. Only reads: nothing is copied from
/// the log, which stays as it is. Costs a read of every page of the database, or two. For a file that SQLite may open
/// next to any connection of this process that has it open, but that has not read it yet.
Result<LogFit> judge_log_fit(std::string_view path);

/// Whether the database at `path` passes the integrity check without the log beside it, as its file alone holds it: a
/// file into which SQLite has copied part of its log may not. Only reads, and costs a read of every page.
Result<bool> file_alone_is_whole(std::string_view path);

}  // namespace zarvick::sql
