#include "source_evidence/record_snapshot.h"

#include <set>

#include "json/record.h"
#include "source_evidence/stored_evidence.h"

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

Result<RecordSnapshot> from_records(json::Object stored) {
  for (const auto* list : {"covered_kinds", "acquired_kinds"}) {
    for (json::Value& kind : items_of(stored.find(list))) TRY(respell_kind(&kind));
  }
  for (json::Value& item : items_of(stored.find("records")))
    TRY(respell_kind(field_of(field_of(&item, 0, "record"), 0, "kind")));
  return json::read<RecordSnapshot>(std::move(stored));
}

Result<RecordSnapshot> from_legacy_events(const json::Value& stored) {
  if (!stored["managed"].is_array()) return fail("legacy managed event ids");
  if (!stored["events"].is_array()) return fail("legacy events");
  std::set<std::string> managed;
  for (const json::Value& uid : stored["managed"].items()) managed.insert(json::to_text(uid));

  RecordSnapshot snapshot{.covered_kinds = {EvidenceKind::SessionEvent}};
  for (const json::Value& event : stored["events"].items()) {
    if (!event.is_object()) return fail("legacy event object");
    snapshot.records.push_back({.record = {.kind = EvidenceKind::SessionEvent, .payload = *event.object()},
                                .managed = managed.contains(json::to_text(event["event_uid"]))});
  }
  return snapshot;
}

}  // namespace

Result<RecordSnapshot> load_record_snapshot(sql::Connection& store, const ObservationKey& key) {
  json::Value stored = TRY(load_observation_evidence(store, key)).value_or(json::Value());
  if (stored["format"] == "records") return from_records(std::move(*stored.object()));
  if (stored["format"] == "events") return from_legacy_events(stored);
  return RecordSnapshot();
}

}  // namespace zarvick
