#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ingest/sync_state.h"
#include "source/descriptor.h"
#include "source/sweep.h"
#include "sql/connection.h"
#include "sweep/destination.h"
#include "sweep/fingerprint.h"

namespace zarvick {

/// The sessions to read again, and the state of the store from which that was concluded.
struct RepairPlan {
  SweepScope scope;
  std::optional<DestinationState> state;
};

/// Sources are not read again while their files stay the same, so rows that vanish from the store would stay lost.
/// Therefore each clean sweep leaves a marker in the sync state: the sources' fingerprint, every session's row counts,
/// and the head of the change feed at which they were taken. The next sweep compares the store with it.
class DestinationMarker {
 public:
  DestinationMarker(SourceTable sources, sql::Connection& store, SyncState& state);

  /// Whether the sources still have this fingerprint and the store has lost no row.
  bool is_current(std::string_view source_fingerprint);

  /// Whether the store has not moved since the last clean sweep recorded it, so that it has lost no row since.
  bool is_unmoved();
  /// Whether the last clean sweep recorded this part of the fingerprint for the source.
  bool has_recorded_part(std::string_view source, std::string_view part) const;
  /// The fingerprint and its parts, until a clean sweep records them again, so that a sweep that stops or meets a
  /// problem before then leaves every source to the next one: the rows that such a sweep wrote came from files that may
  /// go again, leaving the sources as the last clean sweep found them and the store with rows that it never held.
  void forget_fingerprint();

  /// The sessions that have fewer rows than the marker says; all of them when the marker cannot be read.
  /// `previous` is the state of an earlier plan of this sweep, from which only the changes need to be followed.
  Result<RepairPlan> plan_destination_repair(std::optional<DestinationState> previous = std::nullopt);

  /// The sessions that have fewer rows than the marker says though a source read them again from their start, and
  /// that `plan` did not repair: the rows that other files or databases gave them were not read again.
  Result<SessionSet> sessions_read_again_in_part(const RepairPlan& plan, const SweepProblems& problems);

  /// The end of a sweep: warns about the sessions that still lack rows. A session that a source read again from its
  /// start is excused only when it was `repaired` too, so that every source read all of its evidence again. If none
  /// is left, and the sweep has a fingerprint to record (one that met any problem has not), moves the marker to the
  /// present. Saves the sync state in any case, with what the checkpoints deferred.
  void finish_destination(std::optional<DestinationState> planned_from, const SweepScope& repaired,
                          const SweepProblems& problems, const SourceFingerprint* clean_fingerprint);

 private:
  /// Read from the sync state once a sweep.
  const std::optional<DestinationCounts>& stored_counts();
  std::optional<DestinationCounts> read_stored_counts() const;
  std::optional<FeedHead> unmoved_head();
  Result<HistoryWatermark> history_at(const FeedHead& head);
  Result<SessionSet> sessions_that_lost_rows(const DestinationCounts& stored, const DestinationState& current);
  Result<bool> has_lost_rows(SessionKey session, RowCounts stored, const RowCounts& current);
  void conclude(std::optional<DestinationState> planned_from, const SweepScope& repaired, const SweepProblems& problems,
                const SourceFingerprint* clean_fingerprint);
  size_t count_still_missing(const SessionSet& missing, const SweepScope& repaired, const SweepProblems& problems);
  void record(std::optional<DestinationState> previous, const SourceFingerprint& source_fingerprint);
  bool has_counts_without_marker() const;

  SourceTable sources_;
  sql::Connection& store_;
  SyncState& state_;
  Destination destination_;
  std::optional<std::optional<DestinationCounts>> stored_counts_;
};

}  // namespace zarvick
