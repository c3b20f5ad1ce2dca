#include "sweep/marker.h"

#include <algorithm>

#include "base/output.h"
#include "ingest/presence.h"
#include "ingest/sync_upgrade.h"
#include "source/table.h"
#include "store/schema/names.h"
#include "sweep/hooks.h"

namespace zarvick {
namespace {

constexpr std::string_view FINGERPRINT_SECTION = "source_fingerprint";
constexpr std::string_view GENERATION_SECTION = "destination_generation";
/// The digest of the generation text that this build wrote, so that the next sweep reads the counts only where it asks
/// for them. An earlier version leaves it alone, and a generation that it writes then differs from the digest.
constexpr std::string_view GENERATION_DIGEST_SECTION = "destination_generation_digest";
constexpr std::string_view HEAD_SECTION = "destination_head";
/// The history watermark at the head, so that a sweep that finds the store unmoved need not count history again.
constexpr std::string_view HISTORY_SECTION = "destination_history";
/// By source, its part of the fingerprint; a text while no clean sweep has recorded them.
constexpr std::string_view PARTS_SECTION = "source_fingerprint_parts";
/// The sections that hold the store's counts and the head at which they were taken.
constexpr std::string_view COUNTS_SECTIONS[] = {GENERATION_SECTION, GENERATION_DIGEST_SECTION, HEAD_SECTION,
                                                HISTORY_SECTION};

/// An earlier version recorded the counts also at the end of a sweep that met a problem. In a state that no clean
/// sweep has given a fingerprint, they are no marker: the first sweep to find them passes them over, and takes them out
/// unless it records a marker of its own.
constexpr UpgradeRecord COUNTS_OF_CLEAN_SWEEPS{"destination_counts_of_clean_sweeps", 1};

Result<bool> has_remote_evidence(sql::Connection& store, SessionKey session) {
  if (TRY(has_remote_presence(store, session))) return true;
  for (const auto table : EVIDENCE_LOCATION_TABLES) {
    const auto query =
        fmt::format("SELECT 1 FROM {} WHERE source = ?1 AND session_id = ?2 AND location IN ('remote', 'both')", table);
    if (TRY(store.has_row(query, session.source, session.session_id))) return true;
  }
  return false;
}

Result<SessionSet> watched_sessions(SourceTable sources, sql::Connection& store) {
  SessionSet sessions;
  for (const auto* source : sources) {
    const auto list = sweep_hooks(source).watched_sessions;
    if (!list) continue;
    auto ids = TRY(list(store));
    for (auto& id : ids) sessions.insert({std::string(source->source), std::move(id)});
  }
  return sessions;
}

}  // namespace

// The marker's sections are written at the sweep's end, so a checkpoint need not write them on their own: a sweep
// that stops before its end leaves the marker that the last clean sweep wrote, whose head the store has since left.
DestinationMarker::DestinationMarker(SourceTable sources, sql::Connection& store, SyncState& state)
    : sources_(sources), store_(store), state_(state), destination_(store, sources) {
  for (const auto section : {FINGERPRINT_SECTION, GENERATION_SECTION, GENERATION_DIGEST_SECTION, HEAD_SECTION,
                             HISTORY_SECTION, PARTS_SECTION, COUNTS_OF_CLEAN_SWEEPS.name}) {
    state_.defer(section);
  }
  if (has_counts_without_marker()) {
    for (const auto section : COUNTS_SECTIONS) state_.take(section);
  }
}

bool DestinationMarker::has_counts_without_marker() const {
  return COUNTS_OF_CLEAN_SWEEPS.is_open(state_) && !state_.contains(FINGERPRINT_SECTION);
}

const std::optional<DestinationCounts>& DestinationMarker::stored_counts() {
  if (!stored_counts_) stored_counts_ = read_stored_counts();
  return *stored_counts_;
}

/// A generation text that reads holds no byte that JSON escapes, so a stored string without escapes is the text. One
/// that this build wrote, as its digest tells, is read only where it is asked.
std::optional<DestinationCounts> DestinationMarker::read_stored_counts() const {
  const auto read = [&](std::string_view text) {
    const auto digest = state_[GENERATION_DIGEST_SECTION].string();
    if (digest && *digest == destination_counts_digest(text)) {
      if (auto counts = counts_of_written_text(text)) return counts;
    }
    return parse_destination_generation(text);
  };
  if (const auto text = state_.stored_plain_string(GENERATION_SECTION)) {
    if (auto counts = read(*text)) return counts;
  }
  return state_[GENERATION_SECTION].string().and_then(read);
}

/// The head of the change feed, if it is still the marker's: then no row has changed.
std::optional<FeedHead> DestinationMarker::unmoved_head() {
  const auto head = ok(read_change_feed_head(store_));
  return head && state_[HEAD_SECTION].string() == destination_head_text(*head) ? head : std::nullopt;
}

bool DestinationMarker::is_current(std::string_view source_fingerprint) {
  if (state_[FINGERPRINT_SECTION].string() != source_fingerprint) return false;
  const auto& stored = stored_counts();
  if (!stored) return false;
  if (unmoved_head()) return true;
  const auto current = destination_.count_rows_per_session();
  return current && destination_generation_covers(*stored, *current);
}

bool DestinationMarker::is_unmoved() { return stored_counts() && unmoved_head(); }

bool DestinationMarker::has_recorded_part(std::string_view source, std::string_view part) const {
  return state_[PARTS_SECTION][source].string() == part;
}

void DestinationMarker::forget_fingerprint() {
  // A state that holds none has nothing to forget, and gains no section.
  if (state_.contains(FINGERPRINT_SECTION)) state_.set(FINGERPRINT_SECTION, "");
  state_.set(PARTS_SECTION, "");
}

// --- Finding what was lost ---

Result<RepairPlan> DestinationMarker::plan_destination_repair(std::optional<DestinationState> previous) {
  if (!state_.contains(GENERATION_SECTION)) return RepairPlan{.state = std::move(previous)};
  const auto& stored = stored_counts();
  if (!stored) return RepairPlan{.scope = {.all = true}, .state = std::move(previous)};

  if (!previous) {
    // Before the head, as an advance reads it.
    const auto version = destination_.data_version();
    if (const auto head = unmoved_head()) {
      if (const auto history = history_at(*head)) {
        return RepairPlan{
            .state = DestinationState{.head = head, .counts = *stored, .history = *history, .data_version = version}};
      }
    }
  }
  auto current = TRY(destination_.advance_destination(std::move(previous)));
  auto lost = TRY(sessions_that_lost_rows(*stored, current));
  return RepairPlan{.scope = {.sessions = std::move(lost)}, .state = std::move(current)};
}

/// Every write of history stamps the change feed, so while the store's head is the marker's, history is as the sweep
/// that recorded the marker left it.
Result<HistoryWatermark> DestinationMarker::history_at(const FeedHead& head) {
  if (const auto text = state_[HISTORY_SECTION].string()) {
    if (const auto recorded = destination_.read_history_watermark(*text, head)) return *recorded;
  }
  return destination_.history_watermark();
}

Result<SessionSet> DestinationMarker::sessions_that_lost_rows(const DestinationCounts& stored,
                                                              const DestinationState& current) {
  const SessionSet watched = TRY(watched_sessions(sources_, store_));
  const SessionSet& known = current.present_sessions ? *current.present_sessions : current.touched_sessions;
  SessionSet lost;
  for (const SessionSet* sessions : {&known, &watched}) {
    for (const auto& session : *sessions) {
      const uint64_t key = destination_session_key(session);
      const auto before = stored.find(key);
      if (!before) continue;
      if (TRY(has_lost_rows(session, *before, current.counts.find(key).value_or(RowCounts{})))) lost.insert(session);
    }
  }
  return lost;
}

Result<bool> DestinationMarker::has_lost_rows(SessionKey session, RowCounts stored, const RowCounts& current) {
  if (stored[SESSION_ROW_SLOT] > 0 && current[SESSION_ROW_SLOT] == 0) {
    const auto excuses = sweep_hooks(find_source_descriptor(sources_, session.source)).excuses_missing_session_row;
    if (excuses && TRY(excuses(store_, session.session_id)) && !TRY(has_remote_presence(store_, session))) {
      stored[SESSION_ROW_SLOT] = 0;
    }
  }
  return !row_counts_cover(stored, current);
}

// --- The end of a sweep ---

Result<SessionSet> DestinationMarker::sessions_read_again_in_part(const RepairPlan& plan,
                                                                  const SweepProblems& problems) {
  SessionSet partly;
  if (plan.scope.all || problems.sessions.empty()) return partly;
  const RepairPlan recheck = TRY(plan_destination_repair(plan.state));
  for (const auto& session : recheck.scope.sessions) {
    if (problems.sessions.contains(session) && !plan.scope.sessions.contains(session)) partly.insert(session);
  }
  return partly;
}

void DestinationMarker::finish_destination(std::optional<DestinationState> planned_from, const SweepScope& repaired,
                                           const SweepProblems& problems, const SourceFingerprint* clean_fingerprint) {
  conclude(std::move(planned_from), repaired, problems, clean_fingerprint);
  if (has_counts_without_marker()) {
    for (const auto section : COUNTS_SECTIONS) state_.retire(section);
  }
  COUNTS_OF_CLEAN_SWEEPS.close(state_);
  state_.save_all();
}

void DestinationMarker::conclude(std::optional<DestinationState> planned_from, const SweepScope& repaired,
                                 const SweepProblems& problems, const SourceFingerprint* clean_fingerprint) {
  auto recheck = plan_destination_repair(std::move(planned_from));
  if (!recheck) return print_progress("  [sync] could not re-check the destination: {}", recheck.error());

  if (const size_t missing = count_still_missing(recheck->scope.sessions, repaired, problems); missing != 0) {
    return print_warning(
        "zarvick: {} session(s) are still missing evidence after this sweep; the source may be gone. Sync will keep "
        "re-sweeping until they are restored or the catalog is rebuilt.",
        missing);
  }
  if (clean_fingerprint) record(std::move(recheck->state), *clean_fingerprint);
}

/// A session that was repaired and read again from its start has all that its files hold, but those say nothing of
/// remote rows.
size_t DestinationMarker::count_still_missing(const SessionSet& missing, const SweepScope& repaired,
                                              const SweepProblems& problems) {
  return std::ranges::count_if(missing, [&](const SessionIdentity& session) {
    const bool read_whole = problems.sessions.contains(session) && session_in_sweep_scope(repaired, session);
    if (!read_whole) return true;
    return !problems.retired.contains(session) && has_remote_evidence(store_, session).value_or(true);
  });
}

/// What cannot be read is recorded as empty, which makes the next sweep count again or repair everything.
void DestinationMarker::record(std::optional<DestinationState> previous, const SourceFingerprint& source_fingerprint) {
  const auto current = destination_.advance_destination(std::move(previous));
  if (!current) {
    print_progress("  [sync] destination generation unavailable: {}", current.error());
  } else if (!current->head) {
    print_progress("  [sync] destination head unavailable");
  }
  state_.set(FINGERPRINT_SECTION, source_fingerprint.text);
  json::Object parts;
  for (const auto& [source, part] : source_fingerprint.parts) parts.set(source, part);
  state_.set(PARTS_SECTION, std::move(parts));
  std::string generation = current ? destination_counts_text(current->counts) : "";
  state_.set(GENERATION_DIGEST_SECTION, generation.empty() ? "" : destination_counts_digest(generation));
  state_.set(GENERATION_SECTION, std::move(generation));
  state_.set(HEAD_SECTION, current && current->head ? destination_head_text(*current->head) : "");
  state_.set(HISTORY_SECTION,
             current && current->head ? destination_.history_watermark_text(*current->head, current->history) : "");
  stored_counts_.reset();
}

}  // namespace zarvick
