/*
 * Makes the first pass over a transcript and folds its records into one identity, from a file or
 * from text in memory. The file read continues from a saved scan when the reader accepts its
 * cursor, and hands back the parsed lines for reuse by the later pass. Both identity reads fail
 * when the fold has met conflicting session ids. The continuity read uses the same line loop but
 * starts afresh and keeps no lines.
 */
#include "providers/claude/identity.h"

#include "base/cancellation.h"
#include "json/parse.h"
#include "providers/claude/continuity_fold.h"
#include "transcript/cursor_reader.h"

namespace zarvick::claude {
namespace {

/// Folds the reader's lines into `scan`, and answers the offset after the last byte read.
Result<uint64_t> scan_lines(TranscriptCursorReader& reader, ClaudeScanState& scan, ParsedLines* parsed) {
  while (true) {
    const TranscriptLine line = TRY(reader.next_line());
    const std::string_view text = trim_end(line.text);
    json::Value record = json::parse_or_absent(text);
    parse_claude_record_identity(scan.fold, record, line.offset);
    // An unterminated last line that already parses is folded now, and its offset is kept for the
    // next scan to open with.
    if (record.is_present() && !line.is_terminated()) scan.resume_from = line.offset;
    if (record.is_present() && parsed) parsed->keep(line.offset, text, std::move(record));
    // The reader's offset stays at the start of an unterminated line. If that line starts at 80
    // and has 20 bytes, the answer is 100.
    if (!line.is_terminated()) return reader.offset() + line.length;
  }
}

Result<void> require_one_session(const ClaudeMetaFold& fold, std::string_view path) {
  if (!fold.conflicting_session_ids) return {};
  return fail("conflicting sessionId values in Claude transcript {}", utf8_lossy(path));
}

Result<std::optional<ContinuityEvidence>> scan_continuity(std::string_view path) {
  auto reader = TRY(open_transcript_for_read(path, std::nullopt));
  ClaudeScanState scan;
  TRY(scan_lines(reader, scan, nullptr));
  return claude_continuity_of(scan.fold, path);
}

}  // namespace

Result<ClaudeIdentityRead> read_claude_transcript_identity(std::string_view path,
                                                           std::optional<ClaudeScanState>& scan) {
  const ClaudeScanState saved = scan.value_or(ClaudeScanState());
  auto reader = TRY(open_transcript_for_read(path, saved.file, saved.resume_from));
  const bool from_start = reader.start_offset() == 0;
  // A start at zero means that nothing was resumed, so the saved fold is dropped; keeping it would
  // fold the same records in twice.
  ClaudeScanState advanced{.fold = from_start ? ClaudeMetaFold() : saved.fold};
  ClaudeIdentityRead read;
  const uint64_t end = TRY(scan_lines(reader, advanced, &read.lines));
  advanced.file = TRY(reader.cursor_after_read(reader.offset()));

  const ReadCounters& counters = reader.counters();
  read.fold = advanced.fold;
  // Bytes hashed to validate the cursor count as read. Starting at 1000 and ending at 1500 with
  // 200 hashed bytes gives 700.
  read.report = {.bytes_read = end - reader.start_offset() + counters.hashed_bytes,
                 .validation_bytes = counters.hashed_bytes,
                 .rewritten_during_read = !advanced.file};
  read.undecodable = from_start && counters.lines_read == 0 && counters.invalid_lines > 0;
  scan = advanced.file ? std::optional(std::move(advanced)) : std::nullopt;
  TRY(require_one_session(read.fold, path));
  return read;
}

Result<ClaudeMetaFold> scan_claude_transcript_text(std::string_view path, std::string_view text) {
  ClaudeMetaFold fold;
  for (const std::string_view line : split_lines(text)) {
    TRY(check_sweep_cancelled());
    // The lines are views into the text, so the difference of the pointers is the line's byte
    // offset.
    parse_claude_record_identity(fold, json::parse_or_absent(line), static_cast<uint64_t>(line.data() - text.data()));
  }
  TRY(require_one_session(fold, path));
  return fold;
}

Result<std::optional<ContinuityEvidence>> parse_claude_continuity(std::string_view path) {
  auto evidence = scan_continuity(path);
  // Cancellation is passed on as it is; other failures gain the transcript's path.
  if (!evidence && evidence.error().is(ErrorKind::Cancelled)) return evidence;
  return with_context(std::move(evidence), "reading Claude transcript {}", utf8_lossy(path));
}

}  // namespace zarvick::claude
