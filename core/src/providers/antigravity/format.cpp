/*
 * Turns the bytes of a transcript into checked records, and records into steps. `parse_transcript`
 * puts each record through `read_step` and drops the result, so a later `read_steps` over the same
 * records meets the same checks again. Steps only point into the records, which must stay in place
 * for as long as the steps are used.
 */
#include "providers/antigravity/format.h"

#include <unordered_set>

#include "base/time.h"
#include "providers/kit/fields.h"

namespace zarvick::antigravity {
namespace {

constexpr kit::Fields FIELDS{LABEL, kit::TextRule::NonEmpty, "{} missing or invalid", "invalid created_at"};

constexpr kit::LinePolicy LINES{kit::BlankLines::JsonSpace, kit::LastLine::ParsedIfComplete,
                                "ANTIGRAVITY_INVALID_RECORD: malformed JSONL"};

/// A member that may be left out, but may not be null.
struct OptionalMember {
  std::string_view key;
  json::Value::Type type;
  std::string_view type_name;
};

// The type name serves only the error message, as in "content must be text".
constexpr OptionalMember OPTIONAL_MEMBERS[] = {
    {"content", json::Value::Type::String, "text"},          {"thinking", json::Value::Type::String, "text"},
    {"tool_calls", json::Value::Type::Array, "array"},       {"media", json::Value::Type::Array, "array"},
    {"truncated_fields", json::Value::Type::Array, "array"}, {"is_truncated", json::Value::Type::Bool, "boolean"},
};

// Source and type must both match. A model's step of another type has no speaker, and so becomes a
// marker but never a turn.
std::optional<Role> speaker_of(std::string_view source, std::string_view type) {
  if (source == "USER_EXPLICIT" && type == "USER_INPUT") return Role::User;
  if (source == "MODEL" && type == "PLANNER_RESPONSE") return Role::Assistant;
  return std::nullopt;
}

// Any nonempty status is accepted; one other than DONE or ERROR leaves the step unsettled, and
// therefore open.
Result<Step> read_step(const json::Value& record) {
  const auto index = record["step_index"].unsigned_integer();
  if (!index) return LABEL.invalid_record("step_index must be nonnegative integer");
  const auto time = TRY(FIELDS.required_time(record, "created_at"));
  const auto source = TRY(FIELDS.required_text(record, "source"));
  const auto type = TRY(FIELDS.required_text(record, "type"));
  const auto status = TRY(FIELDS.required_text(record, "status"));
  // Either sign of truncation is enough: a record whose flag is false but whose `truncated_fields`
  // has an entry is truncated, while an empty list says nothing.
  return Step{.record = &record,
              .index = *index,
              .time_ms = time,
              .type = type,
              .speaker = speaker_of(source, type),
              .is_done = status == "DONE",
              .is_settled = status == "DONE" || status == "ERROR",
              .is_truncated = record["is_truncated"].is_true() || !record["truncated_fields"].items().empty()};
}

Result<void> check_record(const json::Value& record, const kit::Jsonl&) {
  TRY(read_step(record));
  for (const auto& [key, type, type_name] : OPTIONAL_MEMBERS) {
    // A null member is present with a type of its own, so it fails the comparison and is refused.
    if (record[key].is_absent() || record[key].type() == type) continue;
    return LABEL.invalid_record(fmt::format("{} must be {}", key, type_name));
  }
  return {};
}

/// The request, when the content is exactly that and the local time in their envelope.
TextView enveloped_request(std::string_view content) {
  // Each part of the envelope must match to the letter, down to a local time that parses and the
  // full stop behind it. A request of "Fix it" in a complete envelope gives "Fix it"; with
  // anything before or after the envelope the result is absent, and `text` falls back to the whole
  // content.
  const auto body = strip_prefix(content, "<USER_REQUEST>\n");
  const auto parts = body ? split_once(*body, "\n</USER_REQUEST>\n<ADDITIONAL_METADATA>\n") : std::nullopt;
  if (!parts) return std::nullopt;
  const auto rest = strip_prefix(parts->second, "The current local time is: ");
  const auto time = rest ? strip_suffix(*rest, ".\n</ADDITIONAL_METADATA>") : std::nullopt;
  return time && parse_rfc3339_ms(*time) ? TextView(parts->first) : std::nullopt;
}

}  // namespace

TextView Step::text() const {
  // A step without content has no text. Other speakers' content is left as it stands, even if it
  // looks like an envelope.
  const auto content = (*record)["content"].string();
  return content && speaker == Role::User ? first_present(enveloped_request(*content), content) : content;
}

Result<kit::Jsonl> parse_transcript(std::string_view bytes, bool cut) {
  auto transcript = TRY(kit::parse_jsonl(bytes, LINES.for_head(cut), check_record));
  std::unordered_set<uint64_t> indexes;
  for (const auto& record : transcript.records) {
    // The index is present, since `check_record` has refused records without one. Indexes 0, 2, 1
    // pass and 0, 1, 1 fail: `normalize` names its events by index, so two steps with one index
    // would share a name.
    if (!indexes.insert(*record["step_index"].unsigned_integer()).second) {
      return LABEL.invalid_record("duplicate step_index");
    }
  }
  return transcript;
}

Result<std::vector<Step>> read_steps(std::span<const json::Value> records) {
  std::vector<Step> steps;
  steps.reserve(records.size());
  // The address of each record is kept, so the loop must go by reference.
  for (const auto& record : records) steps.push_back(TRY(read_step(record)));
  return steps;
}

}  // namespace zarvick::antigravity
