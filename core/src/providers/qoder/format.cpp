/*
 * Checks a Qoder transcript while it is being parsed and reads single fields from its records.
 * Each record is checked against those before it: the first fixes the session's id, and the later
 * ones must repeat it. The discovery and normalizing code uses the same field readers, so a time
 * or a title means the same everywhere.
 */
#include "providers/qoder/format.h"

#include <unordered_set>

namespace zarvick::qoder {
namespace {

using Ids = std::unordered_set<std::string_view>;

Result<void> check_opening(const json::Value& record) {
  TRY(FIELDS.required_text(record, "sessionId"));
  if (!is_message(record)) return LABEL.fail("UNSUPPORTED_SCHEMA: expected global CLI opening message");
  // The dot at the end matters: "1.1.4" passes, but "1.10.0" does not. A missing version becomes
  // an empty text and fails too.
  if (record["entrypoint"] == "cli" && record["version"].string().value_or("").starts_with("1.1.")) return {};
  return LABEL.fail("UNSUPPORTED_SCHEMA: expected global CLI 1.1.x transcript");
}

Result<void> check_message(const json::Value& record, Ids& uuids) {
  // `insert` reports false in `second` when the id is already in the set, which is how a repeated
  // message is noticed.
  if (!uuids.insert(TRY(FIELDS.required_text(record, "uuid"))).second) {
    return LABEL.invalid_record("duplicate message UUID");
  }
  const auto& message = record["message"];
  if (message["role"] != record["type"]) return LABEL.invalid_record("message role mismatch");
  if (!message["content"].is_string() && !message["content"].is_array()) return LABEL.invalid_record("message content");
  if (record["parentUuid"].has_value() && !record["parentUuid"].is_string()) return LABEL.invalid_record("parentUuid");
  // `record_time` accepts a missing time, since other records may lack one, so the rule for
  // messages has to be enforced here.
  if (!TRY(record_time(record))) return LABEL.invalid_record("missing message timestamp");
  return {};
}

Result<void> check_record(const json::Value& record, kit::Records earlier, Ids& uuids) {
  TRY(FIELDS.required_text(record, "type"));
  TRY(FIELDS.required_text(record, "sessionId"));
  // The first record's id can be dereferenced because `check_opening` has already required it;
  // without that order this would read an empty optional.
  TRY(earlier.empty() ? check_opening(record) : check_session_id(record, *earlier.front()["sessionId"].string()));
  return is_message(record) ? check_message(record, uuids) : Result<void>();
}

}  // namespace

Result<json::Array> parse_transcript(std::string_view bytes, size_t max_records) {
  TRY(kit::require_terminated_line(LABEL, bytes, "record"));
  // One set serves the whole parse, so ids are compared across the transcript and not just between
  // neighbours.
  Ids uuids;
  return kit::parse_journal(LABEL, bytes, max_records, [&](const json::Value& record, const kit::Jsonl& so_far) {
    return check_record(record, so_far.records, uuids);
  });
}

bool is_message(const json::Value& record) { return is_one_of(record["type"].string(), {"user", "assistant"}); }

Result<std::optional<int64_t>> record_time(const json::Value& record) {
  const auto& time = record["timestamp"];
  if (!time.has_value()) return std::nullopt;
  if (const auto text = time.string()) return FIELDS.time(*text);
  // A number such as 1.5 is not an integer, so it falls through to the error for numbers instead
  // of being rounded.
  if (time.integer()) return time.integer();
  return LABEL.invalid_record(time.is_number() ? "timestamp must be integer milliseconds" : "timestamp type");
}

Result<void> check_session_id(const json::Value& record, std::string_view session_id) {
  if (record["sessionId"].string() == session_id) return {};
  return LABEL.invalid_record("mixed session IDs");
}

std::optional<std::string> custom_title(kit::Records records) {
  return owned(kit::last_record_with(records, "type", "custom-title")["customTitle"].string());
}

}  // namespace zarvick::qoder
