/*
 * Checks a conversation's metadata document and derives its times and summary. The summary works
 * on canonical records, whose missing times history.cpp has already filled in.
 */
#include "providers/cortex/format.h"

#include "base/time.h"
#include "json/parse.h"
#include "providers/kit/message_records.h"

namespace zarvick::cortex {

Result<json::Value> parse_metadata(std::string_view bytes, std::string_view session_id) {
  auto metadata = TRY(with_context(json::parse(bytes), "CORTEX_INVALID_METADATA"));
  if (!metadata.is_object()) return LABEL.fail("INVALID_METADATA: object expected");
  // A document copied under another name is refused here, before its content can be stored under
  // the wrong session.
  if (TRY(FIELDS.required_text(metadata, "session_id")) != session_id) {
    return LABEL.fail("INVALID_METADATA: filename/native session ID mismatch");
  }
  const auto& history = metadata["history"];
  // A missing "history" is accepted, as the messages may be in the sidecar or under "messages".
  if (history.has_value() && !history.is_array()) return LABEL.fail("UNSUPPORTED_SCHEMA: history must be array");
  return metadata;
}

Result<int64_t> created_at(const json::Value& metadata) {
  if (const auto time_ms = parse_rfc3339_ms(TRY(FIELDS.required_text(metadata, "created_at")))) return *time_ms;
  return fail(Error("not an RFC 3339 time").context("CORTEX_INVALID_METADATA: created_at"));
}

Result<int64_t> record_timestamp(const json::Value& record) {
  const auto& time = record["timestamp"];
  // An integer was put there by infer_missing_times and is in milliseconds already.
  if (const auto inferred = time.integer()) return *inferred;
  return FIELDS.time(time.string().value_or(""));
}

Result<kit::SessionSummary> summarize(const json::Value& metadata, std::span<const json::Value> records) {
  kit::SessionSummary summary{.cwd = owned(metadata["working_directory"].string()),
                              .first_prompt = kit::first_prompt_of_messages(records),
                              .title = owned(metadata["title"].string())};
  // One record with an unreadable time fails the whole summary.
  for (const auto& record : records) summary.activity.include(TRY(record_timestamp(record)));
  return summary;
}

}  // namespace zarvick::cortex
