/*
 * Groups the records of one assistant message so that the sink learns which of them are empty at
 * the end. Records that open no group go straight through, after any held group has been flushed,
 * which keeps the order. The caller must flush after its last record, or a held group stays back.
 */
#include "providers/claude/message_groups.h"

#include "providers/claude/format.h"

namespace zarvick::claude {

Result<void> MessageGroups::add(std::string_view line, json::Value record, LinePosition position) {
  const auto message = claude_assistant_message_fields(record);
  if (message && held_ && held_->message_id == message->id) {
    // A stop reason on an empty record does not end the group, as content may still follow under
    // the same id.
    const bool ends_message = message->complete && !message_has_no_content(record);
    return hold(line, std::move(record), ends_message);
  }
  TRY(flush());
  const bool opens_group = message && (is_thinking_only_record(record) || (hold_until_stop_ && !message->complete));
  if (!opens_group) return sink_({.line = without_line_end(line), .value = record});
  // The id is a view into the record, so it is copied before the record is moved.
  held_ = HeldAssistantGroup{.message_id = std::string(message->id), .start = position};
  return hold(line, std::move(record), false);
}

Result<void> MessageGroups::hold(std::string_view line, json::Value record, bool ends_message) {
  held_->records.push_back({std::string(without_line_end(line)), std::move(record)});
  held_->bytes += line.size();
  if (ends_message) return flush();
  // Exactly 8388608 bytes are still held; one more flushes the group.
  if (held_->bytes <= MAX_HELD_BYTES) return {};
  overflowed_ = true;
  return flush();
}

Result<void> MessageGroups::flush() {
  if (!held_) return {};
  const std::vector<HeldRecord> records = std::move(held_->records);
  // Cleared before the sink runs, so a failing sink leaves no half-delivered group behind.
  held_.reset();
  size_t content_end = records.size();
  while (content_end > 0 && message_has_no_content(records[content_end - 1].value)) --content_end;
  // For blank, text, blank the content ends at 2, so just the last record is marked. If all are
  // blank it ends at 0 and all are marked.
  for (size_t index = 0; index < records.size(); ++index) {
    TRY(sink_({.line = records[index].line, .value = records[index].value, .trailing_empty = index >= content_end}));
  }
  return {};
}

}  // namespace zarvick::claude
