/*
 * Decides which evidence rows of a session its connectors may write or delete, and keeps the
 * tables in step with their snapshots. `load` gathers every connector's snapshot and the protected
 * identities, and withdraws control of rows that others have touched. `next_snapshot` then marks
 * each new record as managed or not against that state, and `replace` stores the result and
 * applies it to the rows. An identity that is protected is not managed in any snapshot.
 */
#include "source_evidence/session_snapshots.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "json/record.h"
#include "observations/observation.h"
#include "source_evidence/evidence_table.h"
#include "source_evidence/record_snapshot.h"
#include "source_evidence/rows.h"
#include "source_evidence/snapshot_format.h"
#include "source_evidence/stored_evidence.h"

namespace zarvick {
namespace {

Result<std::set<std::string, std::less<>>> load_protected_identities(sql::Connection& store, SessionKey session) {
  const auto identities = TRY(store.all<std::string>(
      "SELECT record_identity FROM canonical_evidence_protection WHERE source = ? AND session_id = ?", session.source,
      session.session_id));
  return std::set<std::string, std::less<>>(identities.begin(), identities.end());
}

// Kept in the store and not just in memory: an identity once found to be another writer's stays
// unmanaged on later loads, even if its row comes to match the record again.
Result<void> protect_canonical_record(sql::Connection& store, SessionKey session, std::string_view identity) {
  return store.execute(
      "INSERT OR IGNORE INTO canonical_evidence_protection(source, session_id, record_identity) VALUES(?, ?, ?)",
      session.source, session.session_id, identity);
}

}  // namespace

Result<SessionSnapshots> SessionSnapshots::load(sql::Connection& store, SessionKey session) {
  SessionSnapshots loaded(store, session);
  for (const SourceObservation& observation : TRY(list_session_observations(store, session)))
    loaded.snapshots_[connector_key_of(observation.key)] = TRY(load_record_snapshot(store, observation.key));
  loaded.protected_ = TRY(load_protected_identities(store, session));
  // Needs both the snapshots and the protected identities, so it runs after they are loaded.
  TRY(loaded.protect_rows_of_other_writers());
  return loaded;
}

Result<RecordSnapshot> SessionSnapshots::next_snapshot(const ObservationKey& key, NormalizedSourceEvidence evidence) {
  // Only this evidence's records: a row that it no longer holds, whatever its kind, is then removed.
  const RecordSnapshot& previous = of(key);
  // Taken over all connectors, so a row that one of them manages may be managed by another as
  // well.
  const RecordsByIdentity previously_managed = managed_records();
  std::vector<HeldRecord> records;
  records.reserve(evidence.records.size());
  for (RecordText& text : evidence.records) {
    // Empties each text as it is converted, so that the request and the new snapshot are not both
    // held in full.
    EvidenceRecord record = TRY(std::exchange(text, RecordText()).record());
    const std::string identity = record_identity(record);
    // A row that exists without having been managed belongs to another writer and is left alone.
    // If there is no row yet, or a snapshot already managed it, the record is managed, unless its
    // identity is protected.
    const bool managed = !protected_.contains(identity) &&
                         (previously_managed.contains(identity) || !TRY(identity_row_exists(store_, record)));
    records.push_back(HeldRecord::of(std::move(record), managed));
  }
  std::ranges::sort(records, {}, &HeldRecord::identity);

  // Covered kinds only accumulate: {History} followed by {SessionEvent} gives both, while
  // `acquired_kinds` holds just the latter. The set also removes duplicates and yields the order
  // of `EvidenceKind`.
  std::set covered(previous.covered_kinds.begin(), previous.covered_kinds.end());
  covered.insert(evidence.covered_kinds.begin(), evidence.covered_kinds.end());
  return RecordSnapshot{.covered_kinds = {covered.begin(), covered.end()},
                        .acquired_kinds = evidence.covered_kinds,
                        .records = std::move(records)};
}

Result<void> SessionSnapshots::replace(const ObservationKey& key, RecordSnapshot snapshot) {
  TRY(store_observation_evidence(store_, key, TRY(split_record_snapshot(snapshot))));
  // Listed before the swap, since afterwards `snapshots_` no longer tells which rows the old
  // snapshot managed.
  const RecordsByIdentity previously_managed = managed_records();
  // A swap, so that the records just listed stay alive in `snapshot`.
  std::swap(snapshots_[connector_key_of(key)], snapshot);

  const RecordsByIdentity held = held_records();
  for (const auto& [identity, record] : previously_managed) {
    // Held by any connector is enough to keep the row. If A drops a record that B still holds,
    // nothing is deleted here.
    if (!held.contains(identity)) TRY(delete_evidence_row(store_, TRY(record->record()), key.location));
  }
  const RecordsByIdentity managed = managed_records();
  for (const auto& [identity, record] : held) {
    // The record comes from the first snapshot that holds the identity, even if only a later one
    // manages it.
    if (managed.contains(identity)) TRY(upsert_evidence_row(store_, TRY(record->record()), key.location));
  }
  return {};
}

SessionSnapshots::ConnectorKey SessionSnapshots::connector_key_of(const ObservationKey& key) {
  return {key.location, key.connector_id, key.connector_instance};
}

/// The first snapshot that holds an identity supplies its record.
SessionSnapshots::RecordsByIdentity SessionSnapshots::held_records() const {
  RecordsByIdentity held;
  for (const auto& [connector, snapshot] : snapshots_) {
    for (const HeldRecord& item : snapshot.records) held.emplace(item.identity, &item);
  }
  return held;
}

// Here the last snapshot wins, unlike in `held_records`. The pointers of both reach into the
// snapshots' records and are good only while those stay alive.
SessionSnapshots::RecordsByIdentity SessionSnapshots::managed_records() const {
  RecordsByIdentity managed;
  for (const auto& [connector, snapshot] : snapshots_) {
    for (const HeldRecord& item : snapshot.records) {
      if (item.managed) managed[item.identity] = &item;
    }
  }
  return managed;
}

/// A local observation that never supplied a snapshot is read by the sync, which may have written any row.
bool SessionSnapshots::has_canonical_local_evidence() const {
  return std::ranges::any_of(snapshots_, [](const auto& entry) {
    return std::get<Location>(entry.first) == Location::Local && entry.second.covered_kinds.empty();
  });
}

Result<void> SessionSnapshots::protect_rows_of_other_writers() {
  const bool protect_all = has_canonical_local_evidence();
  for (const auto& [identity, record] : held_records()) {
    // A row that differs from its record, or is gone, was changed by someone else, so the identity
    // becomes protected. With `protect_all` every held identity is, without a look at its row.
    if (protected_.contains(identity) || (!protect_all && TRY(identical_row_exists(store_, TRY(record->record())))))
      continue;
    TRY(protect_canonical_record(store_, session_, identity));
    protected_.emplace(identity);
  }
  // Runs over all snapshots, because `held_records` showed only one record for each identity and
  // other connectors may hold the same one as managed.
  for (auto& [connector, snapshot] : snapshots_) {
    for (HeldRecord& item : snapshot.records) {
      if (protected_.contains(item.identity)) item.managed = false;
    }
  }
  return {};
}

}  // namespace zarvick
