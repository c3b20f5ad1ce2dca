/*
 * Parses and checks the lines of a Junie journal and draws prompts, block texts and a summary from
 * its records. parse_journal applies the checks, and the accessors then read the same members
 * without reporting errors, giving nothing or zero where one is missing. Agent records and prompts
 * are checked closely, while other kinds need just a name and a time. The summary joins the
 * records with the session's index entry, whose values come first.
 */
#include "providers/junie/format.h"

#include "ingest/content_text.h"
#include "providers/kit/fields.h"

namespace zarvick::junie {
namespace {

constexpr kit::Fields FIELDS{LABEL, kit::TextRule::Any, "missing {}"};

// An unfinished last line is deferred rather than refused, since a journal may be read while it is
// still being written.
constexpr kit::LinePolicy LINES{kit::BlankLines::JsonSpace, kit::LastLine::Deferred, "JUNIE_INVALID_RECORD: line {}"};

/// The member that holds the text of a block of this kind; absent for agent events that are no blocks.
TextView block_text_key(TextView kind) {
  // Both the check and block_text rely on this mapping, so a kind added here becomes required when
  // parsing and readable afterwards.
  if (kind == "ResultBlockUpdatedEvent") return "result";
  if (is_one_of(kind, {"MarkdownBlockUpdatedEvent", TOOL_BLOCK})) return "text";
  return std::nullopt;
}

Result<void> check_agent_record(const json::Value& record) {
  if (record["event"].is_absent()) return LABEL.invalid_record("missing event");
  TRY(FIELDS.required_text(record["event"], "state"));
  const auto& event = agent_event(record);
  if (event.is_absent()) return LABEL.invalid_record("missing agentEvent");
  // The kind must be there for every agent event, but a text is required just for the kinds that
  // block_text_key knows.
  if (const auto key = block_text_key(TRY(FIELDS.required_text(event, "kind")))) TRY(FIELDS.required_text(event, *key));
  return {};
}

Result<void> check_prompt(const json::Value& record) {
  TRY(FIELDS.required_text(record, "prompt"));
  const auto& request_id = record["requestId"];
  // The id may be left out, but one that is set must be a text and not empty.
  if (request_id.has_value() && !non_empty(request_id.string())) return LABEL.invalid_record("requestId");
  return {};
}

Result<void> check_record(const json::Value& record) {
  const auto kind = TRY(FIELDS.required_text(record, "kind"));
  const auto time = record["timestampMs"].integer();
  if (!time) return LABEL.invalid_record("missing timestampMs");
  // Keeps zero free, which record_time returns for a record without a time.
  if (*time < 1) return LABEL.invalid_record("nonpositive timestampMs");
  if (is_agent_record(record)) return check_agent_record(record);
  // Kinds other than prompts and agent records pass unexamined, so a new kind of event does not
  // make the journal unreadable.
  return kind == PROMPT_EVENT ? check_prompt(record) : Result<void>();
}

bool is_unset_or(const json::Value& value, const char* text) { return !value.has_value() || value == text; }

}  // namespace

Result<kit::Jsonl> parse_journal(std::string_view bytes) {
  auto journal = TRY(kit::parse_jsonl(bytes, LINES, [](const json::Value& record, const kit::Jsonl& so_far) {
    return with_context(check_record(record), "Junie event line {}", so_far.lines);
  }));
  // A journal that holds nothing but an unfinished line passes with no records and the partial
  // mark; one that is simply empty is an error.
  if (journal.records.empty() && !journal.partial) return LABEL.fail("EMPTY_JOURNAL: no readable persisted events");
  return journal;
}

int64_t record_time(const json::Value& record) { return record["timestampMs"].integer().value_or(0); }

TextView delivered_prompt(const json::Value& record) {
  // A missing delivery or channel counts as "Sent" or "Cli". A prompt with another delivery state
  // or from another channel gives nothing.
  const bool is_delivered = record["kind"].string() == PROMPT_EVENT && is_unset_or(record["delivery"], "Sent") &&
                            is_unset_or(record["channel"], "Cli");
  return is_delivered ? non_empty(record["prompt"].string()) : std::nullopt;
}

bool is_agent_record(const json::Value& record) { return record["kind"] == "SessionA2uxEvent"; }

const json::Value& agent_event(const json::Value& record) { return record["event"]["agentEvent"]; }

TextView block_text(const json::Value& record) {
  const auto& event = agent_event(record);
  const auto key = block_text_key(event["kind"].string());
  // The kind of the record is tested as well, so that another record with similar members is not
  // taken for a block.
  return key && is_agent_record(record) ? event[*key].string() : std::nullopt;
}

kit::SessionSummary summarize(std::span<const json::Value> records, const json::Value& index_entry) {
  kit::SessionSummary summary{.cwd = owned(index_entry["projectDir"].string()),
                              .title = non_empty_owned_text(index_entry["taskName"].string())};
  for (const auto& record : records) {
    summary.activity.include(record_time(record));
    const auto prompt = delivered_prompt(record);
    // Keeps the first delivered prompt and clips it; later ones are ignored.
    if (prompt && !summary.first_prompt) summary.first_prompt = kit::clip_first_prompt(*prompt);
  }
  // Each end is chosen separately. With records from 100 to 200 and an index that gives just
  // updatedAt 250, the activity runs from 100 to 250.
  summary.activity = {first_present(index_entry["createdAt"].integer(), summary.activity.first),
                      first_present(index_entry["updatedAt"].integer(), summary.activity.last)};
  return summary;
}

}  // namespace zarvick::junie
