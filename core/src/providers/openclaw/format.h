#pragma once

// A transcript is a session header followed by entries that name their parents. The records are the same whether they
// are the lines of a legacy file, the rows of an agent database or those of a cold archive.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/kit/fields.h"
#include "providers/kit/jsonl.h"
#include "providers/kit/label.h"
#include "providers/openclaw/descriptor.h"
#include "providers/openclaw/snapshot.h"

namespace zarvick::openclaw {

inline constexpr kit::Label LABEL{SOURCE, "OpenClaw", "OPENCLAW"};
inline constexpr kit::Fields FIELDS{.label = LABEL, .invalid_time = "entry timestamp"};

/// No transcript may have more records.
inline constexpr size_t MAX_RECORDS = 1'000'000;
/// The records at the start of a transcript that a catalog read looks at.
inline constexpr size_t HEAD_RECORDS = 64;

/// Passes a value through, and makes an error the cause of "OPENCLAW_INVALID_RECORD: {detail}".
template <class T>
Result<T> as_invalid_record(Result<T> result, std::string_view detail) {
  return with_context(std::move(result), "OPENCLAW_INVALID_RECORD: {}", detail);
}

/// Passes a value through, and names the event in an error.
template <class T>
Result<T> in_event_context(Result<T> result, int64_t seq, std::string_view session_id) {
  return with_context(std::move(result), "OpenClaw event {} of {}", seq, session_id);
}

/// The bytes, which must be UTF-8; `what` they are is for the error.
Result<std::string> checked_text(std::string bytes, std::string_view what);
/// A time of the agent database, which must not be negative.
Result<int64_t> checked_time(int64_t time_ms);
/// The record's "timestamp".
Result<int64_t> entry_timestamp_ms(const json::Value& entry);
bool is_session_header(const json::Value& record);

/// The first `max_records` records of the complete lines, checked. There is at least the header.
Result<kit::Jsonl> parse_transcript_records(std::string_view bytes, size_t max_records);

/// Completes `event` with the checked record that `text` holds, and appends it. The first one must be the header.
Result<void> append_event(Events& events, std::string_view session_id, Event event, std::string_view text);

}  // namespace zarvick::openclaw
