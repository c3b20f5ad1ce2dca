/*
 * Parses a transcript line by line and checks each record against those before it, so that later
 * steps can rely on ids, times, parents and text having the right form. Conversation records are
 * held to stricter rules than control records. A type in neither list is still parsed, and it is
 * the capture that refuses it through `is_known_record`. The small tests at the end are shared by
 * the choice of the branch, the messages and the normalizing.
 */
#include "providers/codebuddy/format.h"

#include <unordered_set>

#include "base/text.h"
#include "json/value.h"

namespace zarvick::codebuddy {
namespace {

using Ids = std::unordered_set<std::string_view>;

constexpr kit::LinePolicy LINES{kit::BlankLines::JsonSpace, kit::LastLine::ParsedIfComplete,
                                "CODEBUDDY_INVALID_RECORD: malformed JSONL"};

constexpr std::string_view CONVERSATION_TYPES[] = {"message", "reasoning", "function_call", "function_call_result"};

// These records may lack an id and a time, and they are left out of the active branch.
constexpr std::string_view CONTROL_TYPES[] = {"topic",
                                              "summary",
                                              "ai-title",
                                              "goal-result",
                                              "model-usage",
                                              "custom-title",
                                              "turn-metrics",
                                              "credit-usage",
                                              "session-meta",
                                              "goal-progress",
                                              "request-recovery",
                                              "resend-fork-notice",
                                              "acp-terminal-state",
                                              "file-history-snapshot"};

bool is_conversation_record(const json::Value& record) { return contains(CONVERSATION_TYPES, record["type"].string()); }

Result<void> check_time(const json::Value& record) {
  const auto& time = record["timestamp"];
  // An integer passes on every record, and a missing time only outside the conversation. A time
  // written as a string fails on control records too.
  if (time.integer() || (time.is_absent() && !is_conversation_record(record))) return {};
  return LABEL.invalid_record("timestamp must be integer milliseconds");
}

/// A record may be delivered again, and a reply that speaks before it calls a tool gives both records its id.
bool may_share_id(const json::Value& previous, const json::Value& record) {
  if (previous["type"] == record["type"]) return true;
  // The order matters: a reply may be followed by a call with its id, but a call may not be
  // followed by a message with the same id.
  return previous["type"] == "message" && previous["role"] == "assistant" && record["type"] == "function_call";
}

/// The conversation record before the end of `earlier`; control records, such as a snapshot of the files, may stand
/// between a reply and its call.
const json::Value& previous_conversation_record(Records earlier) {
  for (auto record = earlier.rbegin(); record != earlier.rend(); ++record) {
    if (is_conversation_record(*record)) return *record;
  }
  // Reached when no conversation record came before; the absent value has no id to match.
  return json::Value::absent();
}

/// An id may come again only in the very next conversation record, under the same parent.
Result<void> check_identity(const json::Value& record, Records earlier, Ids& seen) {
  // The first use of an id needs no further check. Only a repeat is compared with the record
  // before it.
  if (seen.insert(TRY(FIELDS.required_text(record, "id"))).second) return {};
  const auto& previous = previous_conversation_record(earlier);
  // An assistant message m1, then a file snapshot, then a function call m1 passes if both name the
  // same parent. With another conversation record m2 between them, the call fails.
  if (previous["id"] == record["id"] && may_share_id(previous, record) &&
      json::equal_or_both_unset(previous["parentId"], record["parentId"])) {
    return {};
  }
  return LABEL.invalid_record("conflicting native ID redelivery");
}

Result<void> check_content(const json::Value& content) {
  if (!content.is_string() && !content.is_array()) {
    return LABEL.fail("UNSUPPORTED_CONTENT: message content must be string or blocks");
  }
  // An empty list of blocks passes, and so do blocks of other types, whose fields are not looked
  // at.
  for (const auto& block : content.items()) {
    if (is_text_block(block) && !block["text"].is_string()) return LABEL.invalid_record("text block has no text");
  }
  return {};
}

Result<void> check_record(const json::Value& record, Records earlier, Ids& seen) {
  const auto type = TRY(FIELDS.required_text(record, "type"));
  TRY(check_time(record));
  // Ids of control records are neither required nor remembered, so they cannot conflict with those
  // of the conversation.
  if (is_conversation_record(record)) TRY(check_identity(record, earlier, seen));
  if (type == "message") TRY(check_content(record["content"]));
  for (const auto link : {"parentId", "logicalParentId"}) {
    // Null counts as no parent. An empty string or a number is refused here, as `active_lane`
    // would otherwise read a broken link as the start of the conversation.
    if (record[link].has_value() && !non_empty(record[link].string())) {
      return LABEL.invalid_record("invalid native parent");
    }
  }
  return {};
}

}  // namespace

Result<kit::Jsonl> parse_transcript(std::string_view bytes, bool is_cut) {
  Ids seen;
  // `seen` lives for one call, so ids are compared within the given bytes only; the head and the
  // tail of a large file are checked apart.
  return kit::parse_jsonl(bytes, LINES.for_head(is_cut), [&](const json::Value& record, const kit::Jsonl& so_far) {
    return check_record(record, so_far.records, seen);
  });
}

bool is_control_record(const json::Value& record) { return contains(CONTROL_TYPES, record["type"].string()); }

bool is_known_record(const json::Value& record) { return is_conversation_record(record) || is_control_record(record); }

bool is_text_block(const json::Value& block) {
  return is_one_of(block["type"].string(), {"input_text", "output_text"});
}

bool is_truthy(const json::Value& value) {
  // Each comparison rules out one type only: `number()` is empty for a string and `string()` is
  // empty for a number, and an empty optional differs from both 0.0 and "". Objects and arrays are
  // therefore true, even empty ones.
  return value.has_value() && !value.is_false() && value.number() != 0.0 && value.string() != "";
}

kit::TimeSpan activity_of(Records records) {
  kit::TimeSpan span;
  for (const auto& record : records) span.include(record["timestamp"].integer());
  return span;
}

}  // namespace zarvick::codebuddy
