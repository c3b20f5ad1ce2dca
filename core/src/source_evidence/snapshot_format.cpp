/*
 * Cuts an evidence snapshot into rows of JSON text under unique uids, and puts such rows together
 * again. A table pairs a split and a join function under each format name, and every row repeats
 * that name, so joining can choose its function from the rows alone. Items are numbered in
 * snapshot order because the rows come back in uid order, and joining sorts them by that number
 * first. Snapshots held as typed records take a second path, which must give the same uids and
 * payload text as the JSON path but makes each payload only on request.
 */
#include "source_evidence/snapshot_format.h"

#include <algorithm>
#include <set>

#include "base/hash.h"
#include "base/text.h"
#include "json/record.h"
#include "source_evidence/evidence_table.h"

namespace zarvick {
namespace {

// Bounds the event's own uid; the row's uid is six bytes longer for its "event:" prefix.
constexpr size_t MAX_EVENT_UID_BYTES = 4096;
constexpr size_t DIFF_CHUNK_BYTES = 65536;
constexpr std::string_view RECORDS_FORMAT = "records";
/// The position of a snapshot's manifest among the rows of its records.
constexpr size_t MANIFEST = SIZE_MAX;

/// Collects the rows of one snapshot, and marks each with its format and each item with its position.
struct RowList {
  // A view, so the text of the name must outlive the list.
  std::string_view format;
  SnapshotRows rows = {};
  // The index of the next item. A row added through `add` alone, such as the manifest, does not
  // advance it.
  size_t items = 0;

  /// False when the uid is taken.
  bool add(std::string uid, json::Object payload) {
    payload.set("format", format);
    // On a taken uid the map keeps the row it already has and the new payload is dropped.
    return rows.emplace(std::move(uid), json::to_text(json::Value(std::move(payload)))).second;
  }
  bool add_item(std::string uid, json::Object payload) {
    payload.set("index", items++);
    return add(std::move(uid), std::move(payload));
  }
  /// For items without an identity. The padding makes the order of the uids that of the numbers.
  void add_numbered(std::string_view prefix, json::Object payload) {
    // The uid is formatted before `add_item` advances the count, so its number equals the row's
    // index. Item 10 gets eighteen zeros before its 10 and sorts after item 2, where a bare
    // "chunk:10" would sort before "chunk:2". Twenty digits hold any 64-bit count.
    add_item(fmt::format("{}:{:020}", prefix, items), std::move(payload));
  }
};

Result<void> split_records(const json::Value& snapshot, RowList& rows) {
  if (!snapshot["records"].is_array()) return fail("normalized records are required");
  // The manifest has no index and so ties with item 0 when sorted, which does not matter because
  // `join_records` finds it by its members.
  rows.add("manifest", {{"covered_kinds", snapshot["covered_kinds"]}, {"acquired_kinds", snapshot["acquired_kinds"]}});
  for (const json::Value& item : snapshot["records"].items()) {
    // The typed record serves only to work out the identity; the row stores the item as it was
    // given.
    const auto record = TRY(json::read<EvidenceRecord>(item["record"]));
    if (!rows.add_item("record:" + sha256_hex(record_identity(record)), {{"item", item}}))
      return fail("duplicate normalized observation record");
  }
  return {};
}

Result<void> split_events(const json::Value& snapshot, RowList& rows) {
  if (!snapshot["events"].is_array()) return fail("observation events are required");
  // An entry that is not a string goes in as an absent value, which matches no event because each
  // event's uid is checked first.
  std::set<TextView> managed;
  for (const json::Value& uid : snapshot["managed"].items()) managed.insert(uid.string());
  for (const json::Value& event : snapshot["events"].items()) {
    const TextView uid = event["event_uid"].string();
    if (!uid) return fail("event identity is required");
    if (uid->empty() || uid->size() > MAX_EVENT_UID_BYTES) return fail("invalid event identity");
    // The flag sits in the event's own row, so a change of it touches that row alone. A managed
    // uid without an event gets no row and does not come back on joining.
    if (!rows.add_item(fmt::format("event:{}", *uid), {{"event", event}, {"managed", managed.contains(uid)}}))
      return fail("duplicate observation event");
  }
  return {};
}

Result<void> split_diff(const json::Value& snapshot, RowList& rows) {
  TextView rest = snapshot["diff"].string();
  if (!rest) return fail("provider diff is required");
  while (!rest->empty()) {
    // A diff of 150000 ASCII bytes makes chunks of 65536, 65536 and 18928. The loop advances by
    // what was taken and relies on a chunk of a nonempty rest never being empty.
    const std::string_view chunk = first_bytes(*rest, DIFF_CHUNK_BYTES);
    rows.add_numbered("chunk", {{"chunk", chunk}});
    rest->remove_prefix(chunk.size());
  }
  return {};
}

Result<void> split_provider_records(const json::Value& snapshot, RowList& rows) {
  if (!snapshot["records"].is_array()) return fail("provider records are required");
  for (const json::Value& record : snapshot["records"].items()) rows.add_numbered("record", {{"record", record}});
  return {};
}

/// The member `key` of every row that has one.
json::Array members_named(const json::Array& rows, std::string_view key) {
  json::Array members;
  for (const json::Value& row : rows) {
    if (row[key].is_present()) members.push_back(row[key]);
  }
  return members;
}

Result<json::Object> join_records(const json::Array& rows) {
  const json::Array covered = members_named(rows, "covered_kinds");
  const json::Array acquired = members_named(rows, "acquired_kinds");
  // Only the manifest row carries the covered kinds, so without them the manifest itself is gone.
  if (covered.empty()) return fail("missing snapshot manifest");
  json::Object snapshot{{"covered_kinds", covered[0]}, {"acquired_kinds", acquired.empty() ? nullptr : acquired[0]}};
  snapshot.set("records", members_named(rows, "item"));
  return snapshot;
}

// The managed uids come back in the order of the events, not in the order in which they were first
// listed.
Result<json::Object> join_events(const json::Array& rows) {
  json::Array managed;
  for (const json::Value& row : rows) {
    const json::Value& uid = row["event"]["event_uid"];
    if (row["managed"].is_true() && uid.is_present()) managed.push_back(uid);
  }
  return json::Object{{"events", members_named(rows, "event")}, {"managed", managed}};
}

Result<json::Object> join_diff(const json::Array& rows) {
  std::string diff;
  // The chunks must already be in index order. The placeholder row of an empty diff has no chunk
  // and adds nothing.
  for (const json::Value& row : rows) diff += row["chunk"].string().value_or("");
  return json::Object{{"diff", diff}};
}

Result<json::Object> join_provider_records(const json::Array& rows) {
  return json::Object{{"records", members_named(rows, "record")}};
}

// A split function fills the list; a join function gets the rows sorted by index and leaves
// "format" to `join_snapshot`.
struct SnapshotFormat {
  std::string_view name;
  Result<void> (*split)(const json::Value& snapshot, RowList& rows);
  Result<json::Object> (*join)(const json::Array& rows);
};

// The names are stored in every row, so rows already written under a name can no longer be joined
// once it is renamed or removed here.
constexpr SnapshotFormat FORMATS[] = {
    {"records", split_records, join_records},
    {"events", split_events, join_events},
    {"codex-diff", split_diff, join_diff},
    {"claude", split_provider_records, join_provider_records},
};

const SnapshotFormat* find_format(std::string_view name) {
  const auto* found = std::ranges::find(FORMATS, name, &SnapshotFormat::name);
  return found == std::end(FORMATS) ? nullptr : found;
}

}  // namespace

Result<SnapshotRows> split_snapshot(const json::Value& snapshot) {
  const TextView name = snapshot["format"].string();
  if (!name) return fail("observation evidence format is required");
  const SnapshotFormat* format = find_format(*name);
  if (!format) return fail("unsupported observation evidence format");
  RowList list{.format = *name};
  TRY(format->split(snapshot, list));
  // No rows at all would read back as no snapshot. Empty events, diffs and provider records need
  // this placeholder; a "records" snapshot has its manifest.
  if (list.rows.empty()) list.add("empty", {{"empty", true}});
  return std::move(list.rows);
}

Result<SnapshotRowList> split_record_snapshot(const RecordSnapshot& snapshot) {
  // Each uid with the position of its record in the snapshot, which is also the row's "index".
  std::vector<std::pair<std::string, size_t>> rows{{"manifest", MANIFEST}};
  rows.reserve(snapshot.records.size() + 1);
  for (size_t position = 0; position < snapshot.records.size(); ++position)
    rows.emplace_back("record:" + sha256_hex(snapshot.records[position].identity), position);
  // Sorting gives the order that the map of `split_snapshot` has and that the writer's binary
  // search needs, and it brings equal uids together for the check below.
  std::ranges::sort(rows);
  if (std::ranges::adjacent_find(rows, {}, &std::pair<std::string, size_t>::first) != rows.end())
    return fail("duplicate normalized observation record");

  SnapshotRowList list;
  // Maps a row to its record. If records 0 and 1 hash to f… and 3…, the uids are manifest,
  // record:3…, record:f… and the positions MANIFEST, 1, 0, so row 2 yields record 0 with index 0.
  std::vector<size_t> positions;
  for (auto& [uid, position] : rows) {
    list.uids.push_back(std::move(uid));
    positions.push_back(position);
  }
  // The snapshot is captured by reference and must stay alive and unchanged until the last payload
  // is made.
  list.payload = [&snapshot, positions = std::move(positions)](size_t row) -> Result<std::string> {
    const size_t position = positions[row];
    if (position == MANIFEST) {
      RowList manifest{.format = RECORDS_FORMAT};
      manifest.add("manifest", {{"covered_kinds", json::to_value(snapshot.covered_kinds)},
                                {"acquired_kinds", json::to_value(snapshot.acquired_kinds)}});
      return std::move(manifest.rows.begin()->second);
    }
    const HeldRecord& held = snapshot.records[position];
    // As `RowList::add_item` writes it, keys sorted.
    return fmt::format(R"({{"format":"{}","index":{},"item":{{"managed":{},"record":{}}}}})", RECORDS_FORMAT, position,
                       held.managed, TRY(held.completed_text()));
  };
  return list;
}

SnapshotRowList listed_rows(const SnapshotRows& rows) {
  SnapshotRowList list;
  // These point into `rows`, which must outlive the list. The map's order leaves the uids sorted,
  // as the writer needs them.
  std::vector<const std::string*> payloads;
  for (const auto& [uid, payload] : rows) {
    list.uids.push_back(uid);
    payloads.push_back(&payload);
  }
  list.payload = [payloads = std::move(payloads)](size_t row) -> Result<std::string> { return *payloads[row]; };
  return list;
}

Result<json::Value> join_snapshot(json::Array payloads) {
  // Events "b" and "a" with indexes 0 and 1 arrive as a, b and leave as b, a. Rows without an
  // index count as 0 and keep their uid order.
  std::ranges::stable_sort(payloads, {},
                           [](const json::Value& row) { return row["index"].unsigned_integer().value_or(0); });
  const TextView name = payloads.empty() ? std::nullopt : payloads[0]["format"].string();
  if (!name) return fail("malformed observation evidence format");
  for (const json::Value& row : payloads) {
    // A join function picks out only the members of its own format and would silently pass over
    // rows of another.
    if (row["format"].string() != name) return fail("mixed observation evidence formats");
  }
  const SnapshotFormat* format = find_format(*name);
  if (!format) return fail("unsupported stored observation evidence format");
  json::Object snapshot = TRY(format->join(payloads));
  snapshot.set("format", *name);
  return snapshot;
}

}  // namespace zarvick
