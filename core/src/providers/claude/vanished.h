#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "transcript/cursor_store.h"

// Cursors whose files the walk no longer lists.

namespace zarvick::claude {

/// The locators, each once, of the cursors in the selected part of `root` whose files are not among `walked`. Where all
/// of the root is selected, they are those of the sweep's `cursors`.
Result<std::vector<std::string>> find_vanished_claude_transcripts(sql::Connection& store, std::string_view root,
                                                                  const PathFilter& filter,
                                                                  std::span<const std::string> walked,
                                                                  CursorStamps& cursors);

/// Older versions read a subagent journal as a transcript. Takes back its markers and continuity evidence, and points
/// whatever names the journal at its session's own transcript.
Result<void> relocate_claude_journal_rows(sql::Connection& store, std::string_view journal);

}  // namespace zarvick::claude
