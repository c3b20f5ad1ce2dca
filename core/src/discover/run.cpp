/*
 * Lists the connectors' candidates, finds out which are unchanged since the store last saw them,
 * reads the others and records the result. Intake works in batches: stamps decide each candidate's
 * slot, reads that need no store may run on threads, and then the calling thread settles the slots
 * in order, making any missing reads itself and writing to the store. The tally, the listing and
 * the stamps live across batches, and a connector's position in the run's list ties them together.
 * Project identities are refreshed once, after the last batch, except in the sync form.
 */
#include "discover/run.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/environment.h"
#include "base/output.h"
#include "base/time.h"
#include "discover/enumeration.h"
#include "discover/listing.h"
#include "discover/observed_stamps.h"
#include "discover/shallow_reads.h"
#include "discover/synchronous.h"
#include "discover/tally.h"
#include "ingest/discovered_session.h"
#include "observations/observation.h"
#include "project_identity/project_key.h"
#include "project_identity/refresh.h"
#include "source/catalog.h"
#include "source/table.h"
#include "sql/consistently.h"
#include "sql/transaction.h"
#include "store/statistics.h"

namespace zarvick {
namespace {

/// Bounds the read results held in memory and the length of a write transaction.
constexpr size_t MAX_BATCH_SLOTS = 256;

using Batch = std::vector<CandidateSlot>;

/// An id that no observation could carry must cost only its own candidate, not the batch.
bool has_sound_identity(const CatalogSession& session, const DiscoveryCandidate& candidate) {
  // The hint counts only when the candidate has one: `value_or` otherwise compares the session's
  // id with itself. With the hint `a` and the id `b` the session is refused.
  return session.source == candidate.source && is_valid_observation_identity(session.session_id) &&
         candidate.session_id_hint.value_or(session.session_id) == session.session_id;
}

SourceObservation observation_of(const CandidateEntry& entry, const CatalogSession& session) {
  return {.key = observation_key_for_connector(*entry.connector, session.session_id),
          .raw_locator = entry.candidate.locator,
          .source_stamp = session.source_stamp,
          .discovery_state = session.discovery_state,
          .updated_ms = current_time_ms(),
          .first_prompt = session.first_prompt,
          .last_assistant_text = session.last_assistant_text};
}

Result<void> link_discovered_sessions(SourceTable sources, sql::Connection& store) {
  for (const auto* source : sources) {
    if (source->catalog && source->catalog->link_discovered) TRY(source->catalog->link_discovered(store));
  }
  return {};
}

/// Takes the enumerated candidates into the store and the listing, batch by batch.
struct Intake {
  SourceTable sources;
  const ProviderContext& context;
  DiscoveryForm form;
  unsigned parallelism;
  DiscoveryTally& tally;
  SessionListing& listing;
  /// By connector position.
  std::vector<ObservedStamps> stamps;

  Result<void> take_all(std::span<const CandidateEntry> remaining) {
    // `next_batch` shortens `remaining` itself, also past candidates that got no slot, so the loop
    // ends even when batches come back empty.
    while (!remaining.empty()) {
      Batch batch = TRY(next_batch(remaining));
      TRY(cached_shallow_reads(batch, context, parallelism));
      TRY(check_sweep_cancelled());
      // An all-unchanged batch has nothing to record, so it takes no write transaction. An empty
      // batch goes this way too, since `all_of` holds for no slots.
      TRY(std::ranges::all_of(batch, &CandidateSlot::is_unchanged) ? settle(batch) : settle_in_transaction(batch));
      listing.end_batch();
      TRY(check_sweep_cancelled());
    }
    return {};
  }

  // --- Deciding what to read ---

  Result<Batch> next_batch(std::span<const CandidateEntry>& remaining) {
    // Deciding may write in the other forms, since `find_unchanged` refreshes project keys there,
    // so they are kept out of the shared read.
    if (form != DiscoveryForm::Sync) return fill_batch(remaining);
    // This form writes nothing while it decides, so one read lock can serve all its questions, and the store's data
    // version, read once under it, holds for them all.
    return sql::consistently(context.store, [&]() -> Result<Batch> {
      const int64_t version = TRY(read_data_version(context.store));
      for (auto& observed : stamps) observed.hold_data_version(version);
      // No TRY here: an error must first pass the line that releases the held version, or the
      // stamps would go on answering from one that may no longer be current.
      auto batch = fill_batch(remaining);
      for (auto& observed : stamps) observed.hold_data_version(std::nullopt);
      return batch;
    });
  }

  /// Takes candidates until the batch holds its cap of slots. In the sync form an unchanged candidate counts towards
  /// the cap, which keeps the batches' bounds, but holds no slot, since nothing is left to do for it.
  Result<Batch> fill_batch(std::span<const CandidateEntry>& remaining) {
    // With room for 40 more sessions the batch takes up to 40 slots, with room for 1000 up to 256.
    // With no room left the cap is 256 rather than 0, which would take nothing and leave
    // `take_all` looping for ever.
    const size_t cap = listing.room() > 0 ? std::min(listing.room(), MAX_BATCH_SLOTS) : MAX_BATCH_SLOTS;
    Batch batch;
    for (size_t taken = 0; !remaining.empty() && taken < cap; remaining = remaining.subspan(1)) {
      TRY(check_sweep_cancelled());
      if (!listing.wants(remaining.front().candidate)) continue;
      auto slot = TRY(slot_for(remaining.front()));
      if (!slot) continue;
      ++taken;
      if (form != DiscoveryForm::Sync || !slot->is_unchanged()) batch.push_back(std::move(*slot));
    }
    return batch;
  }

  /// A candidate that is known to hold no session gets no slot.
  Result<std::optional<CandidateSlot>> slot_for(const CandidateEntry& entry) {
    if (auto unchanged = TRY(find_unchanged(entry))) {
      tally.count_skipped(entry.position);
      return CandidateSlot{&entry, std::move(*unchanged)};
    }
    // An earlier read found no session here and left a skip with its stamp. While the stamp holds,
    // the candidate counts as skipped and is not read again; a changed stamp lets it through.
    if (TRY(stamps[entry.position].skip_stamp_unchanged(entry.candidate.locator, discovery_stamp(entry.candidate)))) {
      tally.count_skipped(entry.position);
      return std::nullopt;
    }
    ++context.counters.shallow_reads;
    return CandidateSlot{&entry, AwaitingRead{}};
  }

  Result<std::optional<Unchanged>> find_unchanged(const CandidateEntry& entry) {
    ObservedStamps& observed = stamps[entry.position];
    if (form == DiscoveryForm::Sync) {
      if (!TRY(observed.is_unchanged(entry.candidate))) return std::nullopt;
      return Unchanged{};
    }

    const auto session_id = TRY(observed.unchanged_session(entry.candidate));
    if (!session_id) return std::nullopt;
    auto row = TRY(reload_catalog_row(context.store, {entry.candidate.source, *session_id}));
    // An unchanged stamp is not enough when the row itself is wanted: if the catalog no longer has
    // it, the candidate is treated as changed and read again.
    if (!row) return std::nullopt;
    row->source_stamp = discovery_stamp(entry.candidate);
    TRY(refresh_discovered_project_key(context.store, *row));
    return Unchanged{std::move(row)};
  }

  // --- Recording what was read ---

  Result<void> settle_in_transaction(Batch& batch) {
    // The order of declaration matters: the guard is set before the transaction begins and, being
    // destroyed last, restores the level after the transaction has ended.
    const auto synchronous = TRY(SynchronousNormal::begin(context.store));
    auto transaction = TRY(sql::Transaction::immediate(context.store));
    TRY(settle(batch));
    TRY(check_sweep_cancelled());
    TRY(link_discovered_sessions(sources, context.store));
    return transaction.commit();
  }

  Result<void> settle(Batch& batch) {
    for (auto& slot : batch) {
      TRY(check_sweep_cancelled());
      const CandidateEntry& entry = *slot.entry;
      // Makes the reads that `cached_shallow_reads` left over, such as those of connectors that
      // need the store, which is passed along here.
      if (slot.is_awaiting_read()) slot.state = entry.connector->read_shallow(context, &context.store, entry.candidate);
      // No slot is awaiting its read by now, so whatever is not a read is `Unchanged`, and the
      // `std::get` below cannot throw.
      if (auto* read = std::get_if<ShallowRead>(&slot.state)) {
        TRY(record_read(entry, std::move(*read)));
      } else if (auto& row = std::get<Unchanged>(slot.state).stored_row) {
        listing.add(std::move(*row));
      }
    }
    return {};
  }

  Result<void> record_read(const CandidateEntry& entry, ShallowRead read) {
    const DiscoveryCandidate& candidate = entry.candidate;
    if (!read) {
      // A cancelled read says nothing about the candidate, so it ends the run; any other read
      // error becomes a diagnostic and the batch goes on.
      if (read.error().is(ErrorKind::Cancelled)) return fail(std::move(read.error()));
      tally.report_failed_candidate(entry.position, candidate.locator, read.error().text());
    } else if (!*read) {
      TRY(stamps[entry.position].record_discovery_skip(candidate.locator, discovery_stamp(candidate)));
    } else if (!has_sound_identity(**read, candidate)) {
      tally.report_refused_identity(entry.position, candidate.locator);
    } else {
      TRY(record_session(entry, std::move(**read)));
    }
    return {};
  }

  Result<void> record_session(const CandidateEntry& entry, CatalogSession session) {
    // The stamp is that of the candidate as it was enumerated, before the read, so a source that
    // changes meanwhile is not recorded under a newer stamp than the content that was read.
    session.source_stamp = discovery_stamp(entry.candidate);
    session.discovery_state = "shallow";
    const CatalogHooks* hooks = find_source_descriptor(sources, session.source)->catalog;
    auto written = TRY(write_discovered_session(context.store, session, entry.connector->location(), hooks));
    TRY(upsert_session_observation(context.store, observation_of(entry, session), {.sticky_locator = true}));
    // Stamps held in memory may predate these writes, so the session is forgotten there. A skip
    // left from a time when this locator held no session is then removed from the store as well.
    stamps[entry.position].forget_observed_session(session.session_id, entry.candidate.locator);
    TRY(stamps[entry.position].delete_discovery_skip(entry.candidate.locator));
    tally.count_discovered(entry.position);
    // Only a discovery answers the sessions that it listed.
    return form == DiscoveryForm::Discovery ? list_written(std::move(written)) : Result<void>();
  }

  /// The observation may have changed the row since it was written.
  Result<void> list_written(CatalogSession written) {
    if (auto row = TRY(reload_catalog_row(context.store, {written.source, written.session_id}))) {
      written = std::move(*row);
    }
    written.from_cache = false;
    listing.add(std::move(written));
    return {};
  }
};

Result<std::vector<std::unique_ptr<Guard>>> begin_cache_scopes(const Connectors& connectors) {
  std::vector<std::unique_ptr<Guard>> scopes;
  for (const auto& connector : connectors) scopes.push_back(TRY(connector->begin_cache_scope()));
  return scopes;
}

void refresh_identities_or_warn(sql::Connection& store) {
  const auto refreshed = refresh_project_identities(store);
  if (refreshed) return;
  print_warning(
      "zarvick: could not refresh canonical project identity after discovery: {} (project keys stay as they were; the "
      "next pass retries)",
      refreshed.error());
}

}  // namespace

// The base class is initialised first, so the message reads the number of connectors before the
// member takes the summary away by move.
DiscoveryError::DiscoveryError(AllProvidersFailed failure)
    : Error(fmt::format("all {} session provider(s) failed; no provider made progress",
                        failure.summary.connectors.size())),
      all_providers_failed(std::move(failure)) {}

DiscoveryResult discovery_run(SourceTable sources, const ProviderContext& context, const DiscoveryRequest& request,
                              const Connectors& connectors, DiscoveryForm form, unsigned parallelism) {
  const SkipProtectedFoldersScope protected_folders(request.skip_protected_folder_identity);
  const GitLookupScope git_lookups;
  TRY(check_connectors(sources, connectors));
  const auto cache_scopes = TRY(begin_cache_scopes(connectors));

  DiscoveryTally tally(connectors, request.scope, context.counters);
  SessionListing listing(request.limit);
  const auto entries = TRY(enumerate_candidates(context, connectors, request.limit, tally));
  if (tally.all_connectors_failed()) return std::unexpected(AllProvidersFailed{std::move(tally).finish()});
  if (entries.size() > MAX_BATCH_SLOTS) drop_premature_statistics(context.store);

  // A run over a handful of candidates should not load the stamps of all.
  const bool bulk = !context.path_filter && listing.room() >= entries.size();
  Intake intake{sources, context, form, parallelism, tally, listing};
  // One for each connector, in the order of the list, because an entry's `position` indexes this
  // vector.
  for (const auto& connector : connectors) intake.stamps.emplace_back(context.store, *connector, bulk);
  TRY(intake.take_all(entries));

  if (form != DiscoveryForm::Sync) refresh_identities_or_warn(context.store);
  DiscoveryReport report{.refused_identities = tally.refused_identities()};
  report.summary = std::move(tally).finish();
  if (form == DiscoveryForm::Discovery) report.sessions = std::move(listing).take();
  return report;
}

}  // namespace zarvick
