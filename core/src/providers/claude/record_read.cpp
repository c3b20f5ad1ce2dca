/*
 * Turns the lines of a transcript into database rows, either at once or ahead of time for a later
 * write. read_records opens the file where the cursor stands, lets ClaudeLineLoop pass its lines
 * through MessageGroups to a sink, and advances the cursor only at the end. The sink writes the
 * rows or keeps them in PreparedRecords, which write_prepared later takes to the store. One
 * parsing state is handed from record to record, so the order in which records reach the sink
 * matters. replay_claude_records does the same for a text in memory, with no file cursor.
 */
#include "providers/claude/record_read.h"

#include <algorithm>

#include "base/cancellation.h"
#include "json/parse.h"
#include "providers/claude/format.h"
#include "providers/claude/message_groups.h"
#include "providers/claude/record_writer.h"
#include "transcript/cursor_reader.h"

namespace zarvick::claude {
namespace {

// A path without a stem gets a fixed word, so there is a prefix in either case.
std::string_view key_prefix(std::string_view path) { return transcript_stem(path).value_or("session"); }

/// A fork's copy of its parent's record yields nothing, and takes back what an earlier read made of it.
RecordRows as_inherited(RecordRows rows) {
  // The context is moved first, so the session has to be read from its new place. As this Disown
  // has no numbered_prefix, the writer retires only by the record's key.
  RecordRows inherited{.context = std::move(rows.context)};
  inherited.add(Disown{.session_id = inherited.context.session_id});
  // A record that gave a Prompt, an Event and a ToolCall leaves just a Disown and a NoPrompt.
  for (RowChange& change : rows.changes) {
    if (auto* prompt = std::get_if<Prompt>(&change)) inherited.add(NoPrompt{std::move(prompt->text)});
  }
  return inherited;
}

/// Writes a record's rows, or those of a fork's copy.
Result<void> write_record(sql::Connection& store, RecordRows rows, bool is_inherited) {
  // Not a conditional expression, which would copy the rows.
  if (is_inherited) rows = as_inherited(std::move(rows));
  return write_record_rows(store, rows);
}

// A start at 0 forgets all but the scan, since the whole file is read anew. A start at resume_from
// repeats a line that was read without its line feed, so the counters go back to what they were
// before it: if that line had index 12, the saved next_line_index is 13 and is set to 12 again. At
// another offset the saved counters go on as they are.
ClaudeCursorState starting_state(const ClaudeCursorState& saved, uint64_t start_offset) {
  if (start_offset == 0) return {.records_parser = RECORDS_PARSER, .scan = saved.scan};
  ClaudeCursorState state = saved;
  if (state.resume_from == start_offset) {
    state.next_line_index = state.resume_line_index.value_or(state.next_line_index);
    if (state.resume_tool_results) state.tool_results = std::move(*state.resume_tool_results);
  }
  // These notes tell how the last read ended. This read sets them again only if it ends in the
  // same way.
  state.in_progress.clear();
  state.resume_from = state.resume_line_index = std::nullopt;
  state.resume_tool_results.reset();
  return state;
}

/// Where a read takes each record, with what earlier records left in `state`.
using RecordSink = std::function<Result<void>(const TranscriptRecord& record, const TranscriptContext& transcript,
                                              ClaudeCursorState& state, bool is_inherited)>;

/// Takes the lines of one read to the sink.
class ClaudeLineLoop {
 public:
  ClaudeLineLoop(const RecordSink& sink, TranscriptCursorReader& reader, ClaudeCursorState& state,
                 RecordReadOptions& options)
      : sink_(sink), reader_(reader), state_(state), options_(options) {
    // With an id from the identity scan, no record has to wait for one. An empty id counts as
    // none, and the loop then looks for it in the records.
    if (state.scan) session_id_ = non_empty(state.scan->fold.session_id);
    if (state.scan) inherited_ = state.scan->fold.inherited;
  }

  /// Answers the offset at which the next read must begin.
  Result<uint64_t> run() {
    for (bool more = true; more;) {
      const TranscriptLine line = TRY(reader_.next_line());
      if (line.outcome == LineOutcome::End) break;
      // Runs before the line is taken, so a prepared read has already counted a line when that
      // line's record is kept.
      if (options_.on_line) TRY(options_.on_line());
      TRY(take(line));
      // Only the last line can lack its line feed, so the read ends there.
      more = line.is_terminated();
    }
    // A settled file is taken to bring no more parts of the message, so the held group is written.
    // Otherwise it stays held, and the read ends before it.
    if (reader_.settled_at_open()) TRY(groups_.flush());
    report_.in_progress_overflow = groups_.overflowed();
    return groups_.held() ? stop_before(*groups_.held()) : reader_.offset();
  }

  const AcquisitionReport& report() const { return report_; }

 private:
  Result<void> take(const TranscriptLine& line) {
    report_.bytes_read += line.length;
    if (line.is_oversized()) ++report_.oversized_records;
    if (line.outcome == LineOutcome::SkippedOversized && options_.on_skipped_line)
      options_.on_skipped_line(line.offset);
    json::Value record = options_.parsed.take_or_parse(line.offset, without_line_end(line.text));
    // A last line that is not yet a whole object may still be growing, so it takes no index and
    // leaves the held group alone. A finished line that is no object does take an index, and
    // closes the group.
    if (!record.is_object() && !line.is_terminated()) return {};
    const LinePosition position{line.offset, state_.next_line_index++};
    if (!record.is_object()) return groups_.flush();

    ++report_.records_parsed;
    if (!session_id_ && !options_.attributed_session_id) {
      TRY(learn_session(record, line.offset));
      // A finished record without an id is not written now: learn_session has noted its offset and
      // reads it again once the id is known. An unfinished one goes on, as no line follows it in
      // this read.
      if (!session_id_ && line.is_terminated()) return {};
    }
    // A copied record bypasses the groups, so the group held before it must be written first to
    // keep the file's order.
    if (line.is_terminated() && inherited_.contains(line.offset)) {
      TRY(groups_.flush());
      return write({without_line_end(line.text), record}, true);
    }
    // Must come before the record is added, because the sink may change the state, and the copy
    // has to show the results as they stood before this line.
    if (!line.is_terminated()) note_resume_point(position);
    return groups_.add(line.text, std::move(record), position);
  }

  /// Records before the first one that names the session wait for it, in the file.
  Result<void> learn_session(const json::Value& record, uint64_t offset) {
    session_id_ = record_session_id(record);
    // Set by the first record looked at, even if that one has the id, in which case the range
    // below is empty. If the records at 0 and 300 lack an id and the one at 700 has it, 0 to 700
    // is read again and written, and then take writes the one at 700.
    if (!deferred_from_) deferred_from_ = offset;
    if (!session_id_) return {};
    for (LineReader deferred = reader_.range(*deferred_from_, offset); deferred.offset() < offset;) {
      // The second reading does not call on_line, which has had its call for these lines, so it
      // heeds a cancellation itself.
      TRY(check_sweep_cancelled());
      const TranscriptLine line = TRY(deferred.next());
      if (!line.is_terminated()) break;
      // These bytes count twice in the report, because they are read twice.
      report_.bytes_read += line.length;
      const std::string_view text = without_line_end(line.text);
      if (const json::Value waiting = json::parse_or_absent(text); waiting.is_object()) TRY(write({text, waiting}));
    }
    return {};
  }

  /// A line without its line feed is read now and again next time, which must number its results the same.
  void note_resume_point(LinePosition position) {
    state_.resume_from = position.offset;
    state_.resume_line_index = position.index;
    state_.resume_tool_results = state_.tool_results;
  }

  // Makes the next read take the whole message again. If the group began at index 40 and the loop
  // has reached 44, the index goes back to 40. A resume point is dropped, since the next read
  // starts at the group and not at an unfinished last line.
  uint64_t stop_before(const MessageGroups::HeldAssistantGroup& group) {
    report_.in_progress_messages = state_.in_progress = {group.message_id};
    state_.next_line_index = group.start.index;
    state_.resume_from = state_.resume_line_index = std::nullopt;
    state_.resume_tool_results.reset();
    return group.start.offset;
  }

  Result<void> write(const TranscriptRecord& record, bool is_inherited = false) {
    // Built anew for each record, because session_id_ may be learned in the middle of the read.
    const TranscriptContext transcript{stem_, options_.attributed_session_id, session_id_};
    return sink_(record, transcript, state_, is_inherited);
  }

  const RecordSink& sink_;
  TranscriptCursorReader& reader_;
  ClaudeCursorState& state_;
  RecordReadOptions& options_;
  const std::string_view stem_ = key_prefix(reader_.path());
  // The callback captures this, so the loop must not be copied or moved.
  MessageGroups groups_{[this](const TranscriptRecord& record) { return write(record); }, !reader_.settled_at_open()};
  std::optional<std::string> session_id_;
  std::optional<uint64_t> deferred_from_;
  kit::InheritedPart inherited_;
  AcquisitionReport report_;
};

/// Reads on from `cursor` into `sink`, and advances the cursor unless the read fails or the file is rewritten.
Result<AcquisitionReport> read_records(std::string_view path, ClaudeCursor& cursor, RecordReadOptions& options,
                                       const RecordSink& sink) {
  auto reader = TRY(open_transcript_for_read(path, cursor.document.file, cursor.state.resume_from));
  // Works on a copy: if a TRY below returns an error, the caller's cursor is still as it was.
  ClaudeCursorState state = starting_state(cursor.state, reader.start_offset());
  ClaudeLineLoop loop(sink, reader, state, options);
  auto file = TRY(reader.cursor_after_read(TRY(loop.run())));

  AcquisitionReport report = loop.report();
  // Hashed bytes are reported by themselves and in the total: 10000 bytes of lines and 4000 hashed
  // give a bytes_read of 14000.
  report.validation_bytes = reader.counters().hashed_bytes;
  report.bytes_read += report.validation_bytes;
  report.source_rotated = reader.cursor_discarded();
  report.rewritten_during_read = !file;
  // Without a file position the cursor stays put, though the sink has already had the rows.
  if (!file) return report;

  // What was appended between the two passes must bring the identity scan back.
  if (state.scan && state.scan->file) file->size = std::min(file->size, state.scan->file->size);
  cursor.document.file = std::move(file);
  cursor.state = std::move(state);
  return report;
}

/// Keeps a name that a view of a record's rows may point into, as the record itself is kept.
std::string_view kept_name(PreparedRecords& prepared, std::string_view name) {
  // A deque does not move its elements when it grows at the end, so views given out earlier stay
  // valid; a vector would break them. Only the last name is compared, so A, B, A keeps three
  // strings, which costs space but does no harm.
  if (prepared.names.empty() || prepared.names.back() != name) prepared.names.emplace_back(name);
  return prepared.names.back();
}

/// Works out the rows of a copy of the record that `prepared` keeps, so that their views outlive the read.
Result<void> keep_record(PreparedRecords& prepared, const TranscriptRecord& record, const TranscriptContext& transcript,
                         ClaudeCursorState& state, bool is_inherited) {
  const json::Value& value = prepared.values.emplace_back(record.value);
  RecordRows rows = claude_record_to_rows({record.line, value, record.trailing_empty}, transcript, state);
  // The session and the prefix can be views into the loop or the path, which may be gone when the
  // rows are written.
  rows.context.session_id = kept_name(prepared, rows.context.session_id);
  for (RowChange& change : rows.changes) {
    auto* disown = std::get_if<Disown>(&change);
    if (disown && disown->numbered_prefix) disown->numbered_prefix = kept_name(prepared, *disown->numbered_prefix);
  }
  prepared.records.push_back({std::move(rows), is_inherited, prepared.lines});
  return {};
}

/// Whether a read from `cursor` would be the one that was prepared.
bool reads_as_prepared(const ClaudeCursor& cursor, const RecordReadOptions& options) {
  // An attributed session rules the prepared rows out, because they were worked out under the
  // session that the records name.
  return options.prepared && !options.attributed_session_id && !cursor.document.file && !cursor.state.resume_from;
}

/// Writes what was prepared. Between the same records as the read itself, it calls `on_line` as often and heeds a
/// cancellation at each line.
Result<AcquisitionReport> write_prepared(sql::Connection& store, ClaudeCursor& cursor, RecordReadOptions& options) {
  PreparedRecords& prepared = *options.prepared;
  uint64_t lines = 0;
  const auto meet_lines = [&](uint64_t until) -> Result<void> {
    // The count carries on between calls: with 3 lines met and a record at 5, on_line runs twice
    // before that record is written.
    for (; lines < until; ++lines) {
      TRY(check_sweep_cancelled());
      if (options.on_line) TRY(options.on_line());
    }
    return {};
  };
  for (PreparedRecord& record : prepared.records) {
    TRY(meet_lines(record.lines_met));
    // The rows are moved out, so a PreparedRecords can be written only once.
    TRY(write_record(store, std::move(record.rows), record.is_inherited));
  }
  // Lines after the last record still need their calls.
  TRY(meet_lines(prepared.lines));
  if (options.on_skipped_line) std::ranges::for_each(prepared.skipped_lines, options.on_skipped_line);
  if (!prepared.report.rewritten_during_read) {
    cursor.document.file = std::move(prepared.cursor.document.file);
    cursor.state = std::move(prepared.cursor.state);
  }
  return prepared.report;
}

}  // namespace

Result<AcquisitionReport> read_claude_transcript_incremental(sql::Connection& store, std::string_view path,
                                                             ClaudeCursor& cursor, RecordReadOptions options) {
  if (reads_as_prepared(cursor, options)) return write_prepared(store, cursor, options);
  const RecordSink write = [&](const TranscriptRecord& record, const TranscriptContext& transcript,
                               ClaudeCursorState& state, bool is_inherited) {
    return write_record(store, claude_record_to_rows(record, transcript, state), is_inherited);
  };
  return read_records(path, cursor, options, write);
}

Result<std::unique_ptr<PreparedRecords>> prepare_claude_records(std::string_view path, const ClaudeScanState& scan,
                                                                ParsedLines parsed) {
  auto prepared = std::make_unique<PreparedRecords>();
  prepared->cursor.state.scan = scan;
  // The callbacks hold prepared by reference, which works because read_records is done with them
  // before prepared is returned.
  RecordReadOptions options{.on_line = [&] { return ++prepared->lines, Result<void>(); },
                            .on_skipped_line = [&](uint64_t offset) { prepared->skipped_lines.push_back(offset); },
                            .parsed = std::move(parsed)};
  const RecordSink keep = [&](const TranscriptRecord& record, const TranscriptContext& transcript,
                              ClaudeCursorState& state, bool is_inherited) {
    return keep_record(*prepared, record, transcript, state, is_inherited);
  };
  prepared->report = TRY(read_records(path, prepared->cursor, options, keep));
  return prepared;
}

Result<ClaudeCursorState> replay_claude_records(sql::Connection& store, std::string_view path, std::string_view text,
                                                std::string_view session_id, const kit::InheritedPart& inherited) {
  ClaudeCursorState state{.records_parser = RECORDS_PARSER};
  const TranscriptContext transcript{.stem = key_prefix(path), .fallback_session_id = session_id};
  const auto write = [&](const TranscriptRecord& record) {
    return write_record_rows(store, claude_record_to_rows(record, transcript, state));
  };
  // False is also what the line loop passes for a settled file: the text is complete, so no
  // message is waited for.
  MessageGroups groups(write, false);
  for (const std::string_view line : split_lines(text)) {
    TRY(check_sweep_cancelled());
    json::Value record = json::parse_or_absent(line);
    // The offset is the distance between two pointers, so the lines must be views into text and
    // not copies.
    if (record.is_object() && inherited.contains(static_cast<uint64_t>(line.data() - text.data()))) {
      TRY(groups.flush());
      TRY(write_record(store, claude_record_to_rows({line, record}, transcript, state), true));
    } else {
      TRY(record.is_object() ? groups.add(line, std::move(record), {}) : groups.flush());
    }
    ++state.next_line_index;
  }
  // The last message has no later line to close it.
  TRY(groups.flush());
  return state;
}

}  // namespace zarvick::claude
