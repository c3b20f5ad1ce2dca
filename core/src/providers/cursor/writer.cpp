/*
 * Stores one transcript's messages, prompts and session row. A read from offset 0 first deletes
 * the session's rows; a resumed one keeps them and loads the times stored for its lines. Either
 * way TranscriptWriter goes through the file from the start, gives each message a time, passes it
 * to write_message and ends with the session row, built from what the lines added up to.
 * link_cursor_subagent separately ties a subagent's session to its parent.
 */
#include "providers/cursor/writer.h"

#include <algorithm>
#include <unordered_map>

#include "base/cancellation.h"
#include "base/hash.h"
#include "base/number.h"
#include "ingest/presence.h"
#include "ingest/relationship_edge.h"
#include "ingest/rows.h"
#include "ingest/session_rows.h"
#include "json/parse.h"
#include "providers/cursor/descriptor.h"
#include "transcript/line_reader.h"
#include "transcript/read.h"

namespace zarvick::cursor {
namespace {

Result<void> delete_cursor_session_rows(sql::Connection& store, std::string_view session_id) {
  TRY(store.execute("DELETE FROM history WHERE source = 'cursor' AND session_id = ?", session_id));
  for (const KeyedTable& table : {EVENTS_TABLE, TOOL_CALLS_TABLE, FILE_EDITS_TABLE}) {
    TRY(drop_location_rows(store, table.name, "source = 'cursor' AND session_id = ?", {session_id}));
  }
  return {};
}

/// By the offset of their line.
using StoredTimes = std::unordered_map<uint64_t, int64_t>;

Result<StoredTimes> stored_line_times(sql::Connection& store, std::string_view session_id) {
  auto rows = TRY(
      store.query("SELECT event_uid, ts_ms FROM session_events WHERE source = 'cursor' AND session_id = ? ORDER BY id",
                  session_id));
  StoredTimes times;
  // An event id's part before the first colon is read as its line's offset, and ids without a
  // number there are passed over. Several events can share a line; the first by row id gives the
  // time.
  while (TRY(rows.next())) {
    const auto [uid, ts_ms] = TRY(rows.read<std::string_view, int64_t>());
    if (const auto offset = parse_integer<uint64_t>(uid.substr(0, uid.find(':')))) times.try_emplace(*offset, ts_ms);
  }
  return times;
}

/// A user's text begins a new turn, to which the last turn's time does not apply.
bool begins_turn(const Message& message) {
  return message.is_user() &&
         std::ranges::any_of(message.blocks(), [](const json::Value& block) { return block["type"] == "text"; });
}

class TranscriptWriter {
 public:
  TranscriptWriter(sql::Connection& store, const TranscriptRead& read) : store_(store), read_(read) {}

  Result<TranscriptSummary> run() && {
    const bool resumes = read_.resume_offset != 0;
    // Must come before write_lines, which looks up old lines' times in this map while it writes
    // events.
    if (resumes) stored_times_ = TRY(stored_line_times(store_, key_.session_id));
    if (!resumes) TRY(delete_cursor_session_rows(store_, key_.session_id));
    TRY(write_lines());
    TRY(upsert_session_row(store_,
                           {.session = key_,
                            .cwd = read_.transcript.project,
                            .first_activity_ms = summary_.activity.first.value_or(read_.fallback_ms),
                            .last_activity_ms = summary_.activity.last.value_or(read_.fallback_ms),
                            .last_assistant_text = summary_.messages.last_assistant_text,
                            .raw_path = path_text_},
                           resumes ? SessionRowMode::Merge : SessionRowMode::Replace));
    return std::move(summary_);
  }

 private:
  template <class T>
  Result<T> in_read_context(Result<T> result) const {
    return with_context(std::move(result), "read Cursor transcript {}", path_text_);
  }

  Result<void> write_lines() {
    auto file = TRY(in_read_context(open_transcript_content(read_.transcript.path, Holding::RetainIfSmall)));
    // Starts at 0 even on a resumed read, because the turn's time and the message tally build on
    // earlier lines. is_new then keeps old lines out of the prompts and the count of unparsable
    // lines.
    LineReader lines(std::move(file.content), 0, read_.byte_limit);
    while (true) {
      TRY(check_sweep_cancelled());
      const TranscriptLine line = TRY(in_read_context(lines.next()));
      // The end of the input and a last line still without its end both stop the loop. Such a line
      // is not counted in bytes_consumed.
      if (!line.is_terminated()) return {};
      // Set before parsing, so a line that is not valid JSON still counts as consumed.
      summary_.bytes_consumed = lines.offset();
      const auto record = json::parse_json_value_lossy(line.text);
      if (record) TRY(write_record(Message(*record), line.offset));
      summary_.unparsable_lines += !record && is_new(line.offset);
    }
  }

  Result<void> write_record(const Message& message, uint64_t offset) {
    // Returns before record_time, so a record without a role or blocks cannot change the turn's
    // time.
    if (!message.role() || message.blocks().empty()) return {};
    const auto time = record_time(message, offset);
    const MessagePlace place{key_, read_.transcript.project, offset, time.value_or(read_.fallback_ms)};
    const uint64_t events_before = summary_.messages.events;
    TRY(write_message(store_, message, place, summary_.messages));
    // A message that wrote no event does not widen the activity. The optional time is passed, not
    // place.ts_ms, so the fallback given to an old line stays out.
    if (summary_.messages.events != events_before) summary_.activity.include(time);
    return message.is_user() && is_new(offset) ? write_prompt(message, place.ts_ms) : Result<void>();
  }

  Result<void> write_prompt(const Message& message, int64_t ts_ms) {
    const auto prompt = message.prompt();
    if (!prompt) return {};
    summary_.history_rows += TRY(insert_history_prompt(store_, {.source = SOURCE,
                                                                .session_id = key_.session_id,
                                                                .project = read_.transcript.project,
                                                                .prompt = *prompt,
                                                                .prompt_hash = prompt_hash(*prompt),
                                                                .timestamp_ms = ts_ms}));
    return {};
  }

  /// Absent for an old line of which no time is known, and which must not move the session's activity to today.
  std::optional<int64_t> record_time(const Message& message, uint64_t offset) {
    if (const auto own = message.time_ms(); own || begins_turn(message)) turn_ms_ = own;
    if (turn_ms_) return turn_ms_;
    summary_.missing_time = true;
    // The fallback is for new lines only. On an old line it would replace the time stored earlier
    // with that of the file's latest change.
    if (is_new(offset)) return read_.fallback_ms;
    const auto stored = stored_times_.find(offset);
    return stored == stored_times_.end() ? std::nullopt : std::optional(stored->second);
  }

  // With a resume offset of 0 every line is new.
  bool is_new(uint64_t offset) const { return offset >= read_.resume_offset; }

  sql::Connection& store_;
  const TranscriptRead& read_;
  // Initialized from read_, as is path_text_, so both must stay declared after it.
  const SessionKey key_{SOURCE, read_.transcript.session_id};
  const std::string path_text_ = utf8_lossy(read_.transcript.path);
  StoredTimes stored_times_;
  std::optional<int64_t> turn_ms_;
  TranscriptSummary summary_;
};

}  // namespace

Result<TranscriptSummary> write_cursor_transcript(sql::Connection& store, const TranscriptRead& read) {
  return TranscriptWriter(store, read).run();
}

// A path that is not a subagent's is left alone without an error. The edge records whether the
// child has events, so call this after the child's transcript is written.
Result<void> link_cursor_subagent(sql::Connection& store, std::string_view path) {
  const auto ids = cursor_subagent_ids(path);
  if (!ids) return {};
  const bool has_events = TRY(session_has_events(store, {SOURCE, ids->child}));
  return upsert_relationship_edge(store, {.parent = {SOURCE, ids->parent},
                                          .evidence_kind = "cursor_subagent_dir",
                                          .child_session_id = ids->child,
                                          .evidence_locator = utf8_lossy(path),
                                          .child_has_events = has_events});
}

}  // namespace zarvick::cursor
