#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "providers/claude/cursor_state.h"
#include "source/acquisition_report.h"
#include "sql/connection.h"
#include "transcript/parsed_lines.h"

// The second pass over a transcript, which writes its records' rows in the caller's transaction.

namespace zarvick::claude {

struct RecordReadOptions {
  /// The session of all rows, whatever their records say.
  TextView attributed_session_id;
  /// Called before each line, if given; an error ends the read.
  std::function<Result<void>()> on_line;
  /// What the identity scan has just parsed of the same file.
  ParsedLines parsed;
};

/// Reads on from `cursor` and advances it, unless the read fails or the file is rewritten meanwhile. An assistant
/// message that is still being written stays unread until it ends or the file has settled.
Result<AcquisitionReport> read_claude_transcript_incremental(sql::Connection& store, std::string_view path,
                                                             ClaudeCursor& cursor, RecordReadOptions options);

/// Writes the rows of a whole transcript in memory, and answers the state in which a read of it would end. The records
/// that a fork copied from its parent, by their offsets in `text`, yield nothing.
Result<ClaudeCursorState> replay_claude_records(sql::Connection& store, std::string_view path, std::string_view text,
                                                std::string_view session_id, const kit::InheritedPart& inherited);

}  // namespace zarvick::claude
