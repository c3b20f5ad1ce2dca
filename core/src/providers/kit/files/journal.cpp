/*
 * Reads journals: JSONL files whose first record is the header and whose last line may still be
 * unfinished. `capture` puts the parsed records and the unterminated tail into one payload, and
 * `identify` and `normalize` work from that payload without the file. A tail that is not empty
 * makes the session partial.
 */
#include "providers/kit/files/journal.h"

#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"

namespace zarvick::kit {

Result<void> require_terminated_line(const Label& label, std::string_view bytes, std::string_view first_line) {
  if (bytes.contains('\n')) return {};
  return label.fail(fmt::format("INCOMPLETE_HEADER: no terminated {} within read limit", first_line));
}

Result<json::Array> parse_journal(const Label& label, std::string_view bytes, size_t max_records,
                                  const RecordCheck& check) {
  const auto malformed = fmt::format("{}_INVALID_RECORD: malformed complete JSONL record", label.code);
  auto jsonl = TRY(parse_jsonl(bytes, {BlankLines::Empty, LastLine::Deferred, malformed, max_records}, check));
  // The first record is later taken as the header without a check, so an empty array must not get
  // out.
  if (jsonl.records.empty()) return label.fail("INCOMPLETE_HEADER");
  return std::move(jsonl.records);
}

Result<void> require_parent_id(const Label& label, const json::Value& record) {
  const auto& parent = record["parentId"];
  if (parent.is_null() || parent.is_string()) return {};
  return label.invalid_record("parentId");
}

// The header's time replaces the earliest one: a header at 1000 followed by records at 900 and
// 1500 gives 1000 to 1500. `records` must not be empty.
Result<TimeSpan> activity_since_header(const Fields& fields, Records records) {
  TimeSpan span;
  for (const auto& record : records) span.include(TRY(fields.required_time(record)));
  span.first = TRY(fields.required_time(records.front()));
  return span;
}

// A tail may be cut within a character, and numbers keep its bytes exactly where a JSON string
// would need valid text.
json::Array tail_as_numbers(std::string_view bytes) { return json::array_of_bytes(unterminated_tail(bytes)); }

Result<CatalogSession> JournalPlugin::begin_shallow_session(sql::Connection* store, const DiscoveryCandidate& candidate,
                                                            Records records) const {
  const auto id = session_id_of(records.front()).string().value_or("");
  // Without a store the collision check is left out.
  if (store) TRY(check_native_id_collision(*store, label(), id, candidate.locator));
  return shallow_session(candidate, id);
}

Result<ProviderSnapshot> JournalPlugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto bytes = TRY(read_rooted_file(roots, source_name(), locator));
  auto records = TRY(parse(bytes, SIZE_MAX));
  // Counted now, because the records are moved into the payload below.
  const size_t count = records.size();
  json::Object payload;
  payload.set("entries", std::move(records));
  payload.set("tail", tail_as_numbers(bytes));
  return ProviderSnapshot{
      .files = {std::string(locator)}, .payload = std::move(payload), .bytes = bytes.size(), .records = count};
}

NativeSession JournalPlugin::identify(const json::Value& payload, std::string_view locator) const {
  return {.id = std::string(session_id_of(payload["entries"].at(0)).string().value_or("")),
          .path = std::string(locator),
          .partial = !payload["tail"].items().empty()};
}

Result<void> JournalPlugin::normalize(const json::Value& payload, SessionRows& rows) const {
  return normalize_records(payload["entries"].items(), rows);
}

}  // namespace zarvick::kit
