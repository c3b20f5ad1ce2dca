/*
 * Parses vtcode journals and answers questions about their events. parse_journal checks the
 * envelope of each record and then strips it, so the other functions expect bare events and would
 * find nothing in raw records. Those that take an actor or a native id use it to hold events to
 * one thread.
 */
#include "providers/vtcode/format.h"

#include "base/text.h"

namespace zarvick::vtcode {
namespace {

// An unfinished last line is put off and not treated as malformed, which lets a cut window or a
// journal still being written be parsed.
constexpr kit::LinePolicy LINES{kit::BlankLines::AsciiSpace, kit::LastLine::Deferred,
                                "VTCODE_INVALID_RECORD: malformed canonical JSONL"};

Result<void> check_record(const json::Value& record, const kit::Jsonl&) {
  // The version must match exactly; a record of a neighbouring version fails the whole journal.
  if (record["schema_version"] != "0.18.0") return LABEL.fail("UNSUPPORTED_SCHEMA: requires event schema 0.18.0");
  TRY(FIELDS.required_text(record["event"], "type"));
  return {};
}

}  // namespace

Result<kit::Jsonl> parse_journal(std::string_view bytes) {
  auto journal = TRY(kit::parse_jsonl(bytes, LINES, check_record));
  // Also reached when the only line was deferred, so callers get at least one record.
  if (journal.records.empty()) return LABEL.invalid_record("empty canonical journal");
  // schema_version goes away with the envelope, after check_record has used it.
  for (auto& record : journal.records) record = record.object()->take("event");
  return journal;
}

Result<void> check_thread_identity(Events events, std::string_view native_id) {
  for (const auto& event : events) {
    const auto type = event["type"].string();
    // Other types pass unchecked, so a journal without thread events is accepted. thread.completed
    // must match twice, by thread_id and by session_id.
    if (!is_one_of(type, {"thread.started", "thread.completed", "thread.compact_boundary"})) continue;
    if (event["thread_id"].string() != native_id) {
      return LABEL.fail("ID_MISMATCH: journal thread differs from session directory");
    }
    if (type == "thread.completed" && event["session_id"].string() != native_id) {
      return LABEL.fail("ID_MISMATCH: terminal session differs from directory");
    }
  }
  return {};
}

Result<kit::TimeSpan> activity_of(Events events) {
  kit::TimeSpan span;
  // An event without a time does not fail, but one with an unreadable time fails the whole
  // journal.
  for (const auto& event : events) span.include(TRY(item_completed_at(event)));
  return span;
}

Result<std::optional<int64_t>> item_completed_at(const json::Value& event) {
  // The event's own context comes first, then the item's, then completed_at. The choice is made on
  // presence alone: an unreadable first timestamp is an error and does not fall through to the
  // next.
  const auto text = first_present(event["context"]["timestamp"].string(),
                                  event["item"]["context"]["timestamp"].string(), event["completed_at"].string());
  if (!text) return std::nullopt;
  return FIELDS.time(*text);
}

bool is_user_turn(const json::Value& event, std::string_view actor) {
  const auto& context = event["context"];
  return event["type"] == "turn.started" && context["origin"] == "user" && context["actor_id"].string() == actor;
}

const json::Value& completed_item(const json::Value& event, std::string_view actor) {
  const auto& item = event["item"];
  // The result is a reference into the event, or to the shared absent value, so the event must
  // outlive it.
  const bool is_own = event["type"] == "item.completed" && item["context"]["actor_id"].string() == actor;
  return is_own ? item : json::Value::absent();
}

std::optional<std::string> first_goal(Events events, std::string_view actor) {
  for (const auto& event : events) {
    const auto& context = event["context"];
    const auto goal = context["goal"].string();
    // A goal without a turn id or a readable time is passed over and the search goes on. The time
    // is only tested here, so a bad one does not become an error.
    if (is_user_turn(event, actor) && goal && context["turn_id"].is_string() && FIELDS.required_time(context)) {
      return owned(kit::clip_first_prompt(*goal));
    }
  }
  return std::nullopt;
}

}  // namespace zarvick::vtcode
