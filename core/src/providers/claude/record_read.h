#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "json/value.h"
#include "providers/claude/cursor_state.h"
#include "providers/claude/record_rows.h"
#include "source/acquisition_report.h"
#include "sql/connection.h"
#include "transcript/parsed_lines.h"

// The second pass over a transcript, which writes its records' rows in the caller's transaction.

namespace zarvick::claude {

struct PreparedRecords;

struct RecordReadOptions {
  /// The session of all rows, whatever their records say.
  TextView attributed_session_id;
  /// Called before each line, if given; an error ends the read.
  std::function<Result<void>()> on_line;
  /// Told where each line begins that is passed over for its length, if given.
  std::function<void(uint64_t offset)> on_skipped_line;
  /// What the identity scan has just parsed of the same file.
  ParsedLines parsed;
  /// The rows of the whole file, worked out ahead from its start. Taken in place of a read if the cursor starts there
  /// too and no session is attributed.
  std::unique_ptr<PreparedRecords> prepared;
};

/// One record's rows, as a read from the start of the file would write them.
struct PreparedRecord {
  RecordRows rows;
  bool is_inherited = false;
  /// The lines that the read had met when it wrote the record.
  uint64_t lines_met = 0;
};

/// A read of a transcript from its start, worked out without the store: the rows of its records in order, and the
/// cursor and report with which it ends. It holds what the rows' views point into.
struct PreparedRecords {
  std::vector<PreparedRecord> records;
  uint64_t lines = 0;
  /// Where the lines begin that were passed over for their length.
  std::vector<uint64_t> skipped_lines;
  ClaudeCursor cursor;
  AcquisitionReport report;
  std::deque<json::Value> values;
  std::deque<std::string> names;
};

/// Reads on from `cursor` and advances it, unless the read fails or the file is rewritten meanwhile. An assistant
/// message that is still being written stays unread until it ends or the file has settled.
Result<AcquisitionReport> read_claude_transcript_incremental(sql::Connection& store, std::string_view path,
                                                             ClaudeCursor& cursor, RecordReadOptions options);

/// A read of `path` from its start whose scan state is `scan`, with the rows kept in place of written. Needs no store,
/// so it can run on another thread while the writer writes an earlier file.
Result<std::unique_ptr<PreparedRecords>> prepare_claude_records(std::string_view path, const ClaudeScanState& scan,
                                                                ParsedLines parsed);

/// Writes the rows of a whole transcript in memory, and answers the state in which a read of it would end. The records
/// that a fork copied from its parent, by their offsets in `text`, yield nothing.
Result<ClaudeCursorState> replay_claude_records(sql::Connection& store, std::string_view path, std::string_view text,
                                                std::string_view session_id, const kit::InheritedPart& inherited);

}  // namespace zarvick::claude
