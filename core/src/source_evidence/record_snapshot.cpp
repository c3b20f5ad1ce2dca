#include "source_evidence/record_snapshot.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "json/record.h"
#include "source_evidence/evidence_table.h"
#include "source_evidence/stored_evidence.h"
#include "source_evidence/validate.h"

namespace zarvick {
namespace {

/// A record is stored as an object, or as the array of its fields. Null when it lacks this one.
json::Value* field_of(json::Value* record, size_t position, std::string_view name) {
  if (!record) return nullptr;
  if (auto* members = record->object()) return members->find(name);
  return position < record->items().size() ? &(*record->array())[position] : nullptr;
}

/// Unlike a request, a stored snapshot may spell a kind as `{"history": null}`.
Result<void> respell_kind(json::Value* kind) {
  if (!kind || !kind->is_object()) return {};
  const auto members = kind->members();
  if (members.size() != 1 || !members[0].value.is_null())
    return fail("invalid value: map, expected map with a single key");
  *kind = members[0].key;
  return {};
}

std::span<json::Value> items_of(json::Value* list) {
  return list && list->is_array() ? std::span(*list->array()) : std::span<json::Value>();
}

/// A list of kinds in a manifest row; absent reads as null.
template <class Kinds>
Result<Kinds> kinds_of(json::Value* list) {
  for (json::Value& kind : items_of(list)) TRY(respell_kind(&kind));
  return json::read<Kinds>(list ? *list : json::Value());
}

Result<HeldRecord> held_item(json::Value& item) {
  TRY(respell_kind(field_of(field_of(&item, 0, "record"), 0, "kind")));
  const auto read = TRY(json::read<ManagedRecord>(item));
  return HeldRecord::of(read.record, read.managed);
}

/// Reads a snapshot of records one row at a time, so that it is never held as one value. Absent when some row is of
/// another format, or there is none.
Result<std::optional<RecordSnapshot>> load_records(sql::Connection& store, const ObservationKey& key) {
  RecordSnapshot snapshot;
  std::vector<std::pair<uint64_t, HeldRecord>> items;
  bool other_format = false;
  std::optional<json::Object> manifest;
  TRY(visit_observation_evidence(store, key, [&](std::string_view payload) -> Result<void> {
    json::Value row = TRY(json::parse(payload));
    if (row["format"] != "records") other_format = true;
    if (other_format) return {};
    if (row["covered_kinds"].is_present() && !manifest) manifest = std::move(*row.object());
    if (json::Value* item = row.object()->find("item")) {
      items.emplace_back(row["index"].unsigned_integer().value_or(0), TRY(held_item(*item)));
    }
    return {};
  }));
  // What holds no manifest is left to the reading of the whole snapshot, which names what is wrong with it.
  if (other_format || !manifest) return std::optional<RecordSnapshot>();
  snapshot.covered_kinds = TRY(kinds_of<std::vector<EvidenceKind>>(manifest->find("covered_kinds")));
  snapshot.acquired_kinds = TRY(kinds_of<std::optional<std::vector<EvidenceKind>>>(manifest->find("acquired_kinds")));
  std::ranges::stable_sort(items, {}, &std::pair<uint64_t, HeldRecord>::first);
  for (auto& [index, held] : items) snapshot.records.push_back(std::move(held));
  return snapshot;
}

Result<RecordSnapshot> from_legacy_events(const json::Value& stored) {
  if (!stored["managed"].is_array()) return fail("legacy managed event ids");
  if (!stored["events"].is_array()) return fail("legacy events");
  std::set<std::string> managed;
  for (const json::Value& uid : stored["managed"].items()) managed.insert(json::to_text(uid));

  RecordSnapshot snapshot{.covered_kinds = {EvidenceKind::SessionEvent}};
  for (const json::Value& event : stored["events"].items()) {
    if (!event.is_object()) return fail("legacy event object");
    const EvidenceRecord record{.kind = EvidenceKind::SessionEvent, .payload = *event.object()};
    snapshot.records.push_back(HeldRecord::of(record, managed.contains(json::to_text(event["event_uid"]))));
  }
  return snapshot;
}

}  // namespace

RecordText RecordText::of(const EvidenceRecord& record) {
  return {.kind = record.kind, .text = json::to_text(json::to_value(record))};
}

Result<RecordText> RecordText::from_json(const json::Value& value) {
  return of(TRY(json::read<EvidenceRecord>(value)));
}

Result<EvidenceRecord> RecordText::record() const { return json::parse_as<EvidenceRecord>(text); }

HeldRecord HeldRecord::of(EvidenceRecord record, bool managed) {
  for (const std::string_view column : evidence_table(record.kind).columns) {
    if (record.payload[column].is_null()) record.payload.erase(column);
  }
  return {.kind = record.kind,
          .identity = record_identity(record),
          .text = json::to_text(json::to_value(record)),
          .managed = managed};
}

Result<EvidenceRecord> HeldRecord::record() const { return json::parse_as<EvidenceRecord>(text); }

Result<std::string> HeldRecord::completed_text() const {
  EvidenceRecord completed = TRY(record());
  complete_record(completed);
  return json::to_text(json::to_value(completed));
}

Result<RecordSnapshot> load_record_snapshot(sql::Connection& store, const ObservationKey& key) {
  if (auto records = TRY(load_records(store, key))) return std::move(*records);
  json::Value stored = TRY(load_observation_evidence(store, key)).value_or(json::Value());
  if (stored["format"] == "events") return from_legacy_events(stored);
  return RecordSnapshot();
}

}  // namespace zarvick
