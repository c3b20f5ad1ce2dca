/*
 * Feeds the sessions that an outside connector supplies through an ordinary discovery run. The
 * request is checked as a whole, then regrouped into one in-memory connector per source, and
 * `discovery_run` receives these as its connectors. A failed check therefore ends the call before
 * anything is written.
 */
#include "source_evidence/observation_batch.h"

#include <map>
#include <set>

#include "discover/run.h"
#include "observations/key.h"
#include "source/table.h"
#include "store/open.h"

namespace zarvick {
namespace {

constexpr size_t MAX_BATCH_ROWS = 10000;

std::vector<SuppliedObservation>& observations_of(ApplyObservationsRequest& request) { return request.observations; }

Result<void> validate_batch(SourceTable sources, const ApplyObservationsRequest& request) {
  if (request.observations.size() > MAX_BATCH_ROWS)
    return fail("INVALID_ARGUMENT: observation batch exceeds {} rows", MAX_BATCH_ROWS);
  // Checked outside the loop too, so that an empty batch with a bad connector identity still
  // fails.
  TRY(validate_observation_identities({request.connector_id, request.connector_instance}));

  // Location and connector are the same for the whole batch, so source and session id alone tell
  // two observations apart.
  std::set<SessionKey> seen;
  for (const SuppliedObservation& observation : request.observations) {
    const CatalogSession& session = observation.session;
    TRY(validate_observation_key(sources, {session.source, session.session_id, request.location, request.connector_id,
                                           request.connector_instance}));
    if (!seen.emplace(session.source, session.session_id).second)
      return fail("INVALID_ARGUMENT: duplicate source observation");
    // A locator may be absent, but one that is given must hold text without a NUL.
    if (const auto& locator = observation.locator(); locator && (locator->empty() || locator->contains('\0')))
      return fail("INVALID_ARGUMENT: invalid observation locator");
  }
  return {};
}

/// One for each source of the batch, ordered by source id.
Connectors batch_connectors(ApplyObservationsRequest request) {
  std::map<std::string, std::vector<SuppliedObservation>> by_source;
  for (SuppliedObservation& observation : request.observations) {
    // Overwrites whatever state and locations the caller gave: the request's own location is the
    // one that counts.
    observation.session.discovery_state = "shallow";
    observation.session.locations = {std::string(name_of(request.location))};
    // The group is looked up before the move, because the move takes away the `source` that serves
    // as its key.
    auto& group = by_source[observation.session.source];
    group.push_back(std::move(observation));
  }
  Connectors connectors;
  for (auto& [source, observations] : by_source) {
    const SuppliedObservationConnector::Identity identity{source, request.location, request.connector_id,
                                                          request.connector_instance};
    connectors.push_back(std::make_unique<SuppliedObservationConnector>(identity, std::move(observations)));
  }
  return connectors;
}

}  // namespace

Result<ApplyObservationsRequest> ApplyObservationsRequest::parse_json(std::string_view text) {
  // Counted from zero in `RECORD_FIELDS`: `db_path` 0, `connector_id` 1, `connector_instance` 2,
  // `location` 3, `observations` 4. A field put in before it shifts this number.
  constexpr size_t OBSERVATIONS_FIELD = 4;  // Its place in the array form.
  return json::parse_as_streaming<ApplyObservationsRequest, SuppliedObservation>(
      text, {.key = "observations", .index = OBSERVATIONS_FIELD}, observations_of);
}

Result<DiscoverySummary> upsert_observation_batch(SourceTable sources, ApplyObservationsRequest request) {
  TRY(validate_batch(sources, request));
  const DiscoveryRequest discovery{
      .skip_protected_folder_identity = request.skip_protected_folder_identity,
      .scope = request.location == Location::Remote ? DiscoveryScope::Remote : DiscoveryScope::Local};
  if (request.observations.empty()) return DiscoverySummary{.scope = discovery.scope};

  sql::Connection store = TRY(open_store(TRY(resolve_store_path(request.db_path.value_or(default_database_path())))));
  const ProviderRoots roots = default_provider_roots(sources);
  const ProviderContext context{.roots = roots, .store = store};
  // Gives the request away, so the discovery options and the store path have to be taken from it
  // earlier.
  const Connectors connectors = batch_connectors(std::move(request));
  return TRY(discovery_run(sources, context, discovery, connectors, DiscoveryForm::Observation)).summary;
}

}  // namespace zarvick
