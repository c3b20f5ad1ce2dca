/*
 * Checks normalized evidence against its observation key and rewrites the text of its records. The
 * snapshot's own fields and the key come first; then each record is parsed, checked by its table's
 * columns, its identity and the rules of its kind, given its derived columns and compared with the
 * identities before it. Records are replaced in place as the loop goes, so a failure can leave
 * earlier ones rewritten. Filling the remaining columns with nulls is a separate step that checks
 * nothing itself.
 */
#include "source_evidence/validate.h"

#include <set>

#include "base/hash.h"
#include "base/text.h"
#include "ingest/payload_json.h"
#include "json/parse.h"
#include "source_evidence/evidence_table.h"
#include "source_evidence/session_event.h"

namespace zarvick {
namespace {

bool fits(EvidenceColumnType type, const json::Value& value) {
  switch (type) {
    case EvidenceColumnType::Text:
      return value.is_string();
    case EvidenceColumnType::Integer:
      return value.integer().has_value();
    case EvidenceColumnType::Number:
      return value.is_number();
    case EvidenceColumnType::Flag:
      // True, false, 0 and 1 pass and 2 does not. A value that is no integer gives an absent one,
      // which equals neither number.
      return value.is_bool() || value.integer() == 0 || value.integer() == 1;
  }
  std::unreachable();
}

Result<void> validate_columns(const EvidenceTable& table, const json::Object& payload) {
  for (const auto& [column, value] : payload) {
    // Row numbers are let through whatever they hold, though the table need not list them as
    // columns.
    if (is_one_of(column, {"id", "rowid"})) continue;
    if (!contains(table.columns, column)) return fail("INVALID_ARGUMENT: unsupported {} column {}", table.name, column);
    // A null fits every type here; the loop below refuses it where the column is required.
    if (value.has_value() && !fits(evidence_column_type(column), value))
      return fail("INVALID_ARGUMENT: invalid type for {}", column);
  }
  for (const std::string_view column : table.required) {
    if (!payload[column].has_value()) return fail("INVALID_ARGUMENT: {} is required", column);
  }
  return {};
}

Result<void> validate_identity(const EvidenceTable& table, const json::Object& payload, SessionKey session) {
  // The session column has its own name in each table. A record that lacks either value matches no
  // session and is refused too.
  if (payload["source"].string() != session.source || payload[table.session_column].string() != session.session_id)
    return fail("INVALID_ARGUMENT: evidence belongs to another source or session");
  for (const std::string_view column : table.identity) {
    // Only the empty string is refused here; a missing value is a matter for the required columns.
    if (payload[column] == "") return fail("INVALID_ARGUMENT: empty evidence identity {}", column);
  }
  return {};
}

bool has_consistent_child(const json::Object& edge) {
  // A missing status counts as empty. "observed" and "unlinked" both have 8 characters, so
  // "resolved" is refused below, while "pending" with 7 and the empty status with 0 pass.
  const std::string_view status = edge["identity_status"].string().value_or("");
  if (status == "observed") return non_empty(edge["child_session_id"].string()).has_value();
  if (status == "unlinked") return !edge["child_session_id"].has_value();
  // An unknown status of their length is refused here, any other by the table's constraint when the row is written.
  return status.size() != std::string_view("observed").size();
}

Result<void> validate_marker(const json::Object& marker) {
  if (!non_blank(marker["kind"].string())) return fail("INVALID_ARGUMENT: marker kind must not be empty");
  const TextView text = marker["payload_json"].string();
  // A marker may come without a payload.
  if (!text) return {};
  const auto payload = json::parse(*text);
  if (!payload) return fail("INVALID_ARGUMENT: payload_json must be JSON: {}", payload.error());
  // Bounding must leave the payload as it is. Comparing the two keeps the limit itself in
  // `bounded_payload` alone.
  if (bounded_payload(*payload) != *payload)
    return fail("INVALID_ARGUMENT: payload_json exceeds the marker payload bound");
  return {};
}

Result<void> validate_record(const EvidenceRecord& record, SessionKey session) {
  const EvidenceTable& table = evidence_table(record.kind);
  // The columns come first, so that the later checks and `derive_columns` meet values of the right
  // type.
  TRY(validate_columns(table, record.payload));
  TRY(validate_identity(table, record.payload, session));
  if (record.kind == EvidenceKind::SessionEvent) return validate_session_event_payload(record.payload);
  if (record.kind == EvidenceKind::SessionMarker) return validate_marker(record.payload);
  if (record.kind == EvidenceKind::Relationship && !has_consistent_child(record.payload))
    return fail("INVALID_ARGUMENT: inconsistent relationship child identity");
  return {};
}

/// The columns whose value the store works out or defaults to other than null.
void derive_columns(EvidenceRecord& record) {
  json::Object& payload = record.payload;
  // Replaces any hash that the record brought, so that it cannot disagree with the prompt. The
  // dereference needs a text prompt, which is why this runs only after `validate_record`.
  if (record.kind == EvidenceKind::History) payload.set("prompt_hash", prompt_hash(*payload["prompt"].string()));
  // A value that the record brought is kept, unlike the prompt hash.
  if (record.kind == EvidenceKind::Relationship && !payload.contains("child_has_events"))
    payload.set("child_has_events", 0);
}

}  // namespace

void complete_record(EvidenceRecord& record) {
  for (const std::string_view column : evidence_table(record.kind).columns) {
    // Tests for the name, not the value, so explicit nulls and derived columns stay as they are.
    if (!record.payload.contains(column)) record.payload.set(column, json::Value());
  }
}

Result<void> validate_normalized_evidence(SourceTable sources, const ObservationKey& key,
                                          NormalizedSourceEvidence& evidence) {
  if (evidence.source_bytes < 0) return fail("INVALID_ARGUMENT: negative source_bytes");
  if (evidence.source_stamp.empty()) return fail("INVALID_ARGUMENT: source_stamp is required");
  TRY(validate_observation_key(sources, key));

  const std::set covered(evidence.covered_kinds.begin(), evidence.covered_kinds.end());
  // The set drops repeats, so a list of three kinds with one repeated leaves two and fails.
  if (covered.empty() || covered.size() != evidence.covered_kinds.size())
    return fail("INVALID_ARGUMENT: covered_kinds must be nonempty and unique");

  std::set<std::string> identities;
  for (RecordText& text : evidence.records) {
    if (!covered.contains(text.kind)) return fail("INVALID_ARGUMENT: record kind is not covered by this snapshot");
    EvidenceRecord record = TRY(text.record());
    TRY(validate_record(record, key.session()));
    derive_columns(record);
    // Taken after `derive_columns`, so that the identity is that of the record as it will be
    // stored.
    if (!identities.insert(record_identity(record)).second)
      return fail("INVALID_ARGUMENT: duplicate canonical record in source snapshot");
    // `record` is a parsed copy; without this the derived columns would be lost.
    text = RecordText::of(record);
  }
  return {};
}

}  // namespace zarvick
