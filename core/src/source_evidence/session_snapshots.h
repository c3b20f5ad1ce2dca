#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "observations/key.h"
#include "source_evidence/record.h"
#include "sql/connection.h"

namespace zarvick {

/// The evidence snapshots of all observations of one session, and with them the question whose row each record is.
///
/// The session's tables are shared by every connector and by the sync. A snapshot manages the rows that it created. A
/// row that another writer has since changed or removed is protected for good: no evidence writes or deletes it again.
/// Use it inside one write transaction.
class SessionSnapshots {
 public:
  /// Loads the snapshots and protects the rows that have passed to other writers.
  static Result<SessionSnapshots> load(sql::Connection& store, SessionKey session);

  /// The empty snapshot for an observation that has none.
  const RecordSnapshot& of(const ObservationKey& key) { return snapshots_[connector_key_of(key)]; }

  /// What the observation's snapshot becomes with this evidence: its records alone, and the kinds covered so far.
  Result<RecordSnapshot> next_snapshot(const ObservationKey& key, NormalizedSourceEvidence evidence);

  /// Stores the observation's snapshot, deletes the managed rows that no snapshot holds any more and writes the others.
  Result<void> replace(const ObservationKey& key, RecordSnapshot snapshot);

 private:
  using ConnectorKey = std::tuple<Location, std::string, std::string>;
  using RecordsByIdentity = std::map<std::string_view, const HeldRecord*>;

  SessionSnapshots(sql::Connection& store, SessionKey session) : store_(store), session_(session) {}

  static ConnectorKey connector_key_of(const ObservationKey& key);
  RecordsByIdentity held_records() const;
  RecordsByIdentity managed_records() const;
  bool has_canonical_local_evidence() const;
  Result<void> protect_rows_of_other_writers();

  sql::Connection& store_;
  SessionKey session_;
  std::map<ConnectorKey, RecordSnapshot> snapshots_;
  std::set<std::string, std::less<>> protected_;
};

}  // namespace zarvick
