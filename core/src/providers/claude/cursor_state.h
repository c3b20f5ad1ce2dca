#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/claude/meta_fold.h"
#include "providers/claude/normalize.h"
#include "sql/connection.h"
#include "transcript/cursor_state.h"

// A transcript is read in two passes, each from a cursor of its own: the identity scan learns whose it is, then the
// record read writes its rows. This is what they remember from one sync to the next.

namespace zarvick::claude {

/// The generation of the record read. Hydration does not resume the state of another.
inline constexpr int64_t RECORDS_PARSER = 20;

struct ClaudeScanState {
  std::optional<TranscriptFileCursor> file;
  /// The start of a last line that was folded although its line feed was missing.
  std::optional<uint64_t> resume_from;
  ClaudeMetaFold fold;

  RECORD_FIELDS(file, resume_from, fold)
  static constexpr json::Form JSON_FORM{.defaulted = "*", .omitted = "file, resume_from"};
};

/// The progress of a separate continuity scan. Stored states may have one, and keep it until they start over.
struct ClaudeContinuityState {
  std::optional<TranscriptFileCursor> file;
  ContinuityEvidence evidence;
  bool first_user_seen = false;
  bool any = false;

  RECORD_FIELDS(file, evidence, first_user_seen, any)
  static constexpr json::Form JSON_FORM{.defaulted = "*", .omitted = "file"};
};

struct ClaudeCursorState : RecordFoldState {
  uint64_t next_line_index = 0;
  /// The assistant message that was still being written. The cursor stands before its first record.
  std::vector<std::string> in_progress;
  /// How things stood before a last line that was read although its line feed was missing.
  std::optional<uint64_t> resume_from;
  std::optional<uint64_t> resume_line_index;
  std::optional<ToolResultIndexer> resume_tool_results;
  std::optional<int64_t> records_parser;
  std::optional<ClaudeScanState> scan;
  std::optional<ClaudeContinuityState> continuity;

  RECORD_FIELDS(next_line_index, in_progress, resume_from, resume_line_index, resume_tool_results, records_parser, scan,
                continuity, cache_reads, slash_commands, tool_results)
  static constexpr json::Form JSON_FORM{
      .defaulted = "*",
      .omitted =
          "in_progress, resume_from, resume_line_index, resume_tool_results, records_parser, scan, continuity, "
          "cache_reads, slash_commands, tool_results"};
};

/// A cursor document with its parser state taken out of its text. `document.file` is the record read's cursor.
struct ClaudeCursor {
  ClaudeCursor() = default;
  explicit ClaudeCursor(TranscriptCursorState stored);

  TranscriptCursorState to_document() const;
  bool holds_records() const { return !state.in_progress.empty(); }

  TranscriptCursorState document;
  ClaudeCursorState state;
};

/// The sweep's cursor of a transcript; a fresh one when it has none.
Result<ClaudeCursor> load_claude_cursor(sql::Connection& store, std::string_view path);
Result<void> save_claude_cursor(sql::Connection& store, std::string_view path, const ClaudeCursor& cursor);

}  // namespace zarvick::claude
