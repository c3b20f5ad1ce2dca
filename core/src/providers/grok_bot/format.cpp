/*
 * Checks and reads the parsed JSON of replicas and rosters. `parse_replica` refuses another schema
 * version or a missing entry list, but drops single records that `kept_entry` cannot use, so one
 * bad record does not cost the conversation. The results are views into the JSON, which must
 * outlive them.
 */
#include "providers/grok_bot/format.h"

#include <unordered_set>

#include "base/number.h"

namespace zarvick::grok_bot {
namespace {

constexpr size_t TITLE_CHARS = 120;

}  // namespace

// An absent version fails like a wrong one.
Result<void> check_schema_version(std::optional<int64_t> version) {
  if (version == 1) return {};
  return LABEL.fail("UNSUPPORTED_SCHEMA: transcript replica version 1 required");
}

Result<std::vector<Entry>> parse_replica(const json::Value& replica) {
  TRY(check_schema_version(replica["schemaVersion"].integer()));
  const auto& records = replica["value"]["entries"];
  if (!records.is_array()) return LABEL.fail("INVALID_REPLICA: entries missing");
  std::vector<Entry> entries;
  std::unordered_set<std::string_view> seen;
  for (const auto& record : records.items()) {
    // The id is noted after the record has passed, so an unusable record does not shut out a later
    // one with its id.
    if (auto entry = kept_entry(record); entry && seen.insert(entry->id).second) entries.push_back(*entry);
  }
  return entries;
}

std::optional<Entry> kept_entry(const json::Value& record) {
  const auto kind = FIELDS.required_text(record, "kind");
  const auto id = FIELDS.required_text(record, "id");
  const auto time_ms = record["timestampMs"].integer();
  if (!kind || !id || !time_ms) return std::nullopt;
  return Entry{record, *kind, *id, *time_ms};
}

bool is_participant(const json::Value& name) { return name == "user" || name == "assistant"; }

std::optional<int64_t> entry_latest_time(const json::Value& entry) {
  auto latest = entry["timestampMs"].integer();
  if (!latest || entry["kind"] != "voice-call") return latest;
  // A call stamped 100 with turns at 140 and 120 gives 140. Other speakers' turns do not count.
  for (const auto& turn : entry["conversation"]["turns"].items()) {
    if (is_participant(turn["speaker"])) latest = max_present(latest, turn["atMs"].integer());
  }
  return latest;
}

TextView entry_title(const json::Value& roster_row) {
  TextView blank;
  for (const auto* key : {"name", "title"}) {
    // With a blank "name" and the "title" "Trip", the answer is "Trip". Blank is returned when no
    // key has a usable text and at least one is blank.
    const auto text = roster_row[key].string().transform(trim);
    if (!text || has_control(*text)) continue;
    if (!text->empty()) return first_chars(*text, TITLE_CHARS);
    blank = text;
  }
  return blank;
}

}  // namespace zarvick::grok_bot
