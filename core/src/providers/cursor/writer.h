#pragma once

#include <cstdint>

#include "providers/cursor/message_writer.h"
#include "providers/cursor/roots.h"
#include "providers/kit/fields.h"

// All of this runs in the caller's transaction.

namespace zarvick::cursor {

/// One read of a transcript. It always begins at the first byte, since a record's time may be an earlier one's.
struct TranscriptRead {
  TranscriptRef transcript;
  /// The time of the records that have none and follow none that has.
  int64_t fallback_ms = 0;
  /// The lines before it are stored already: they add no prompts and keep their times. At 0, the read replaces all
  /// that is stored of the session.
  uint64_t resume_offset = 0;
  /// A line that ends beyond it is not read.
  uint64_t byte_limit = UINT64_MAX;
};

struct TranscriptSummary {
  MessageTally messages;
  kit::TimeSpan activity;
  uint64_t history_rows = 0;
  /// Of those from the resume offset on.
  uint64_t unparsable_lines = 0;
  /// Just past the last complete line.
  uint64_t bytes_consumed = 0;
  /// Some record had no time.
  bool missing_time = false;
};

/// Writes the transcript's rows and its session's. Invalid UTF-8 reads as U+FFFD; ids stay offsets in the file.
Result<TranscriptSummary> write_cursor_transcript(sql::Connection& store, const TranscriptRead& read);

/// Writes the edge from the parent session, if the path is that of a subagent's transcript.
Result<void> link_cursor_subagent(sql::Connection& store, std::string_view path);

}  // namespace zarvick::cursor
