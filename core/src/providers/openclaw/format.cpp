/*
 * Checks OpenClaw transcript records by one set of rules: a session header of a supported version
 * comes first, and then entries that each have a type, an id and a timestamp not before the epoch.
 * Lines of JSON go through parse_transcript_records, which checks each record as it is parsed,
 * while single events go through append_event, which tells from the events gathered so far whether
 * the header is due. Both paths meet in check_transcript_record.
 */
#include "providers/openclaw/format.h"

#include <unordered_set>

#include "base/text.h"
#include "json/parse.h"

namespace zarvick::openclaw {
namespace {

constexpr int64_t OLDEST_VERSION = 3;
constexpr int64_t NEWEST_VERSION = 4;

Result<void> check_header(const json::Value& header) {
  if (!is_session_header(header)) return LABEL.invalid_record("first transcript event must be the session header");
  // A missing version, or one that is no integer, counts as 0. That lies below the range, so it
  // fails as an unsupported schema.
  const int64_t version = header["version"].integer().value_or(0);
  if (version < OLDEST_VERSION || version > NEWEST_VERSION) {
    return fail("OPENCLAW_UNSUPPORTED_SCHEMA: transcript header version {}; supported: {}-{}", version, OLDEST_VERSION,
                NEWEST_VERSION);
  }
  TRY(FIELDS.required_text(header, "id"));
  TRY(entry_timestamp_ms(header));
  return {};
}

Result<void> check_message(const json::Value& message) {
  TRY(FIELDS.required_text(message, "role"));
  if (!message["content"].is_string() && !message["content"].is_array()) return LABEL.invalid_record("message content");
  return {};
}

Result<void> check_entry(const json::Value& entry) {
  const auto type = TRY(FIELDS.required_text(entry, "type"));
  if (type == "session") return LABEL.invalid_record("duplicate session header");
  TRY(FIELDS.required_text(entry, "id"));
  if (entry["parentId"].has_value() && !entry["parentId"].is_string()) return LABEL.invalid_record("parentId");
  TRY(entry_timestamp_ms(entry));
  // Only a message has its role and content checked. An entry of another type passes once its
  // type, id, parent and time are in order.
  return type == "message" ? check_message(entry["message"]) : Result<void>();
}

Result<void> check_transcript_record(const json::Value& record, bool first) {
  return first ? check_header(record) : check_entry(record);
}

}  // namespace

Result<std::string> checked_text(std::string bytes, std::string_view what) {
  if (is_valid_utf8(bytes)) return bytes;
  return as_invalid_record<std::string>(fail("invalid utf-8 sequence"), fmt::format("{} is not UTF-8", what));
}

Result<int64_t> checked_time(int64_t time_ms) {
  // Zero, the epoch itself, passes.
  if (time_ms < 0) return fail("invalid OpenClaw timestamp {}", time_ms);
  return time_ms;
}

Result<int64_t> entry_timestamp_ms(const json::Value& entry) {
  const int64_t time_ms = TRY(FIELDS.required_time(entry));
  if (time_ms < 0) return LABEL.invalid_record("entry timestamp before epoch");
  return time_ms;
}

bool is_session_header(const json::Value& record) { return record["type"] == "session"; }

Result<kit::Jsonl> parse_transcript_records(std::string_view bytes, size_t max_records) {
  const kit::LinePolicy lines{kit::BlankLines::AsciiSpace, kit::LastLine::Deferred,
                              "OPENCLAW_INVALID_RECORD: malformed complete JSONL record", max_records};
  std::unordered_set<std::string_view> entry_ids;
  const auto check = [&](const json::Value& record, const kit::Jsonl& so_far) -> Result<void> {
    const bool first = so_far.records.empty();
    TRY(check_transcript_record(record, first));
    // The header's id stays out of the set, so an entry may share it; only two entries with one id
    // clash. The check above has already required the id to be text.
    if (!first && !entry_ids.insert(*record["id"].string()).second) return LABEL.invalid_record("duplicate entry id");
    return {};
  };
  auto transcript = TRY(kit::parse_jsonl(bytes, lines, check));
  // Without a record the check above does not run, so a missing header has to be caught here.
  if (transcript.records.empty()) return LABEL.invalid_record("no session header");
  return transcript;
}

Result<void> append_event(Events& events, std::string_view session_id, Event event, std::string_view text) {
  event.entry = TRY(
      with_context(json::parse(text), "OPENCLAW_INVALID_RECORD: event {} of {} is not JSON", event.seq, session_id));
  // The events must be those of this one session, since an empty list is what makes the record
  // count as the header.
  TRY(in_event_context(check_transcript_record(event.entry, events.empty()), event.seq, session_id));
  TRY(checked_time(event.created_at));
  // Comes after all the checks, so a failure leaves the list as it was.
  events.push_back(std::move(event));
  return {};
}

}  // namespace zarvick::openclaw
