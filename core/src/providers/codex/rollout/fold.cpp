#include "providers/codex/rollout/fold.h"

#include "base/number.h"
#include "ingest/presence.h"
#include "providers/codex/rollout/fork_replay.h"
#include "providers/codex/rollout/markers.h"
#include "providers/codex/rollout/native_command.h"
#include "providers/codex/rollout/tools.h"
#include "providers/codex/sqlite/captured_rows.h"
#include "transcript/cursor_reader.h"
#include "transcript/read.h"

namespace zarvick::codex {
namespace {

/// One read of a rollout, line by line.
class RolloutFold {
 public:
  RolloutFold(sql::Connection& store, const CodexRolloutMeta& meta, CodexCursorState start, EarlierLineRows earlier,
              ForkReplayGate gate, uint64_t start_offset, ParsedLines parsed)
      : parsed_(std::move(parsed)),
        rows_(store, meta, std::move(start), std::move(earlier)),
        replay_(rows_, std::move(gate)),
        checkpoint_offset_(start_offset),
        result_{.read_from_start = start_offset == 0} {}

  Result<void> take(const TranscriptLine& line) {
    ++result_.report.records_parsed;
    result_.report.bytes_read += line.length;
    result_.report.oversized_records += line.is_oversized();

    const json::Value parsed = parsed_.take_or_parse(line.offset, line.text);
    const RolloutRecord record(parsed, rows_.state.next_line_index++);
    if (!record.payload.is_object()) return {};
    note_time(record.ts_ms);
    if (TRY(replay_.absorb(record))) return {};

    unused_.watch(record);
    TRY(write(record));
    TRY(unused_.flush_unknown_marker());
    // After a line whose line feed is still to come, that line feed would count as a line and shift every later uid.
    if (record.is_event("task_complete") && line.is_terminated() && rows_.tokens.is_settled()) {
      rows_.progress.take_checkpoint();
      checkpoint_offset_ = line.offset + line.length;
    }
    return {};
  }

  Result<CodexRolloutFoldResult> finish() {
    TRY(replay_.finish(result_.read_from_start));
    TRY(rows_.book_unclaimed_usage());
    TRY(rows_.tokens.finish());
    TRY(tools_.settle_tool_result_statuses(ToolCalls::Turn::Open));
    TRY(rows_.earlier.drop_unwritten(rows_.store, rows_.meta.session_id));
    result_.messages = messages_.summary();
    result_.events_written = rows_.events_written;
    result_.replay_applied = replay_.was_applied();
    return result_;
  }

  uint64_t checkpoint_offset() const { return checkpoint_offset_; }
  const CodexCursorState& checkpoint() const { return rows_.progress.checkpoint(); }

 private:
  void note_time(int64_t ts_ms) {
    if (ts_ms <= 0) return;
    if (!result_.first_activity_ms) result_.first_activity_ms = ts_ms;
    result_.last_activity_ms = max_present(result_.last_activity_ms, ts_ms);
  }

  Result<void> write(const RolloutRecord& record) {
    TRY(write_typed_marker(rows_, record));
    const Messages::Outcome message = TRY(messages_.write(record));
    if (message == Messages::Outcome::Duplicate) unused_.excuse();
    if (message != Messages::Outcome::NoMessage) return {};

    if (record.type == "turn_context") return turn_contexts_.write(rows_, record);
    if (record.is_native_command()) return write_command_item(record);
    if (record.is_file_change()) return tools_.end_file_change(record);
    if (record.is_event("token_count")) return count_tokens(record);
    if (record.is_event("task_complete")) return complete_turn(record.payload);
    if (record.is_event("task_started")) turn_contexts_.note_task_started(record.payload);
    if (record.is_event("thread_settings_applied")) apply_settings(record.payload["thread_settings"]);
    return tools_.write(record);
  }

  /// Codex writes the model's commands both as a call with its output and as an item; a command of its own is only an
  /// item.
  Result<void> write_command_item(const RolloutRecord& record) {
    if (!tools_.has_call(record.payload["item"]["id"].string().value_or(""))) {
      return write_native_command(rows_, record);
    }
    unused_.excuse();
    return tools_.end_command_item(record);
  }

  Result<void> count_tokens(const RolloutRecord& record) {
    TRY(write_usage_snapshot_marker(rows_, record));
    return rows_.tokens.account(record);
  }

  /// The turn is over, so no event of its will claim a usage that is still waiting.
  Result<void> complete_turn(const json::Value& payload) {
    messages_.note_last_agent_message(payload);
    TRY(rows_.book_unclaimed_usage());
    return tools_.settle_tool_result_statuses(ToolCalls::Turn::Complete);
  }

  void apply_settings(const json::Value& settings) {
    if (const TextView model = settings["model"].string()) rows_.state.model = model;
  }

  ParsedLines parsed_;
  RecordRows rows_;
  ForkReplay replay_;
  Messages messages_{rows_};
  ToolCalls tools_{rows_};
  TurnContexts turn_contexts_;
  UnusedRecordWatch unused_{rows_};
  uint64_t checkpoint_offset_;
  CodexRolloutFoldResult result_;
};

/// The state that goes with `cursor`, which is emptied when there is none that this fold can go on from.
std::optional<CodexCursorState> resumable_state(TranscriptCursorState& cursor, const CodexRolloutMeta& meta) {
  auto state = read_parser_state<CodexCursorState>(cursor);
  const bool is_current = state && state->state_markers >= STATE_MARKERS_VERSION &&
                          (state->fork_replay >= FORK_REPLAY_VERSION || !meta.forked_from);
  if (is_current) return state;
  cursor = {};
  return std::nullopt;
}

/// Context that an older fold took for prompts, which the events of a new read mark as context again.
Result<void> drop_context_prompts(sql::Connection& store, std::string_view session_id) {
  const auto prompts = TRY(store.all<std::pair<int64_t, std::string>>(
      "SELECT id, prompt FROM history WHERE source = 'codex' AND session_id = ?", session_id));
  for (const auto& [id, prompt] : prompts) {
    if (is_codex_context_wrapper(prompt)) TRY(store.execute("DELETE FROM history WHERE id = ?", id));
  }
  return {};
}

/// Prepares the gate for a read from the start. Answers the bytes read.
Result<uint64_t> scan_fork_replay_head(ForkReplayGate& gate, const CodexRolloutMeta& meta,
                                       const TranscriptCursorReader& reader) {
  if (reader.start_offset() != 0 || !gate.needs_head_scan()) return 0;
  LineReader lines = reader.range(0, MAX_HEAD_READ + 1);
  ForkReplayHeadScan scan(meta);
  uint64_t bytes = 0;
  while (!scan.is_decided()) {
    const TranscriptLine line = TRY(lines.next());
    bytes += line.length;
    if (!line.is_terminated()) break;
    if (line.offset != 0) scan.offer(json::parse_or_absent(line.text));
  }
  gate.start_without_parent_meta(scan.found_replay(bytes <= MAX_HEAD_READ));
  return bytes;
}

/// A last line is folded even without its line feed, if it is a whole record.
Result<CodexRolloutFoldResult> fold_lines(RolloutFold& fold, TranscriptCursorReader& reader) {
  while (true) {
    const TranscriptLine line = TRY(reader.next_line());
    if (line.outcome != LineOutcome::End) TRY(fold.take(line));
    if (!line.is_terminated()) return fold.finish();
  }
}

Result<void> move_cursor(TranscriptCursorState& cursor, TranscriptCursorReader& reader, const RolloutFold& fold,
                         AcquisitionReport& report) {
  auto file = TRY(reader.cursor_after_read(fold.checkpoint_offset()));
  report.validation_bytes = reader.counters().hashed_bytes;
  report.bytes_read += report.validation_bytes;
  report.source_rotated = reader.cursor_discarded();
  report.rewritten_during_read = !file;
  if (!file) return {};
  cursor.file = std::move(file);
  set_parser_state(cursor, fold.checkpoint());
  return {};
}

}  // namespace

Result<CodexRolloutFoldResult> fold_codex_rollout_file(sql::Connection& store, std::string_view path,
                                                       const CodexRolloutMeta& meta, TranscriptCursorState& cursor,
                                                       ParsedLines parsed) {
  const bool took_over_capture = TRY(apply_codex_sqlite_handoff(store, meta.session_id, path));
  if (took_over_capture) cursor = {};
  auto state = resumable_state(cursor, meta);
  auto reader = TRY(open_transcript_for_read(path, cursor.file));
  // Rows are keyed by the index of their line, so after a line was added or removed above others, or after an older
  // fold made other rows of the same records, a read from the start leaves rows that it does not write again.
  EarlierLineRows earlier;
  if (reader.start_offset() == 0) {
    cursor = {};
    state.emplace();
    earlier = TRY(EarlierLineRows::load(store, meta.session_id));
    TRY(drop_context_prompts(store, meta.session_id));
  }

  ForkReplayGate gate(meta);
  const uint64_t head_scan_bytes = TRY(scan_fork_replay_head(gate, meta, reader));
  RolloutFold fold(store, meta, std::move(*state), std::move(earlier), std::move(gate), reader.start_offset(),
                   std::move(parsed));
  CodexRolloutFoldResult result = TRY(fold_lines(fold, reader));
  result.report.bytes_read += head_scan_bytes;
  result.took_over_capture = took_over_capture;
  TRY(move_cursor(cursor, reader, fold, result.report));
  return result;
}

}  // namespace zarvick::codex
