/*
 * Keeps a run's figures in two places: a summary for each connector, found by position, and the
 * provider counters shared with the context. Candidates and skips are added to both, discoveries
 * only to the connector. Problems pass through one method that turns a position into a diagnostic.
 * At the end `finish` folds the connectors into providers and totals, copies the counters and
 * moves the summary out, so the tally is spent.
 */
#include "discover/tally.h"

#include <algorithm>
#include <set>

namespace zarvick {

DiscoveryTally::DiscoveryTally(const Connectors& connectors, DiscoveryScope scope, ProviderCounters& counters)
    : summary_{.scope = scope}, counters_(counters) {
  // The set drops repeats and sorts the names, so two local connectors give one entry in
  // `locations_run`.
  std::set<std::string_view> locations;
  for (const auto& connector : connectors) {
    locations.insert(name_of(connector->location()));
    // Pushed in the order of the list, which is what makes a connector's position a valid index
    // here.
    summary_.connectors.push_back({.source = std::string(connector->source_name()),
                                   .location = connector->location(),
                                   .connector_id = std::string(connector->connector_id()),
                                   .connector_instance = std::string(connector->connector_instance())});
  }
  summary_.locations_run.assign(locations.begin(), locations.end());
}

void DiscoveryTally::count_candidates(size_t position, size_t candidates) {
  summary_.connectors[position].summary.candidates += candidates;
  counters_.candidates_enumerated += candidates;
}

void DiscoveryTally::count_skipped(size_t position) {
  ++summary_.connectors[position].summary.skipped_unchanged;
  ++counters_.skipped_unchanged;
}

void DiscoveryTally::count_discovered(size_t position) { ++summary_.connectors[position].summary.discovered; }

void DiscoveryTally::report_failed_connector(size_t position, std::string error) {
  // This flag is what `all_connectors_failed` asks about. A failed candidate leaves it alone and
  // gives a diagnostic only.
  summary_.connectors[position].summary.failed = true;
  report(position, std::nullopt, std::move(error));
}

void DiscoveryTally::report_failed_candidate(size_t position, std::string locator, std::string error) {
  report(position, std::move(locator), std::move(error));
}

void DiscoveryTally::report_refused_identity(size_t position, std::string locator) {
  ++refused_identities_;
  report(position, std::move(locator), "source connector returned an empty or mismatched session identity");
}

void DiscoveryTally::report(size_t position, std::optional<std::string> locator, std::string error) {
  const ConnectorSummary& connector = summary_.connectors[position];
  summary_.diagnostics.push_back({.connector_id = connector.connector_id,
                                  .connector_instance = connector.connector_instance,
                                  .location = connector.location,
                                  .source = connector.source,
                                  .locator = std::move(locator),
                                  .error = std::move(error)});
}

bool DiscoveryTally::all_connectors_failed() const {
  const auto failed = [](const ConnectorSummary& connector) { return connector.summary.failed; };
  // `all_of` holds for an empty list, so without the first test a run with no connectors would
  // count as failed.
  return !summary_.connectors.empty() && std::ranges::all_of(summary_.connectors, failed);
}

DiscoverySummary DiscoveryTally::finish() && {
  for (const auto& connector : summary_.connectors) {
    const ProviderSummary& own = connector.summary;
    // Connectors of one source share an entry: two that discovered 3 and 2 give their provider 5,
    // and add 5 to the run's total. One failed connector marks the provider as failed, even if the
    // others succeeded.
    ProviderSummary& provider = summary_.providers[connector.source];
    provider.candidates += own.candidates;
    provider.discovered += own.discovered;
    provider.skipped_unchanged += own.skipped_unchanged;
    provider.failed |= own.failed;
    summary_.discovered += own.discovered;
    summary_.skipped_unchanged += own.skipped_unchanged;
  }
  // Copied only now, so that counts made elsewhere through the shared counters during the run are
  // included.
  summary_.counters = {.candidates_enumerated = counters_.candidates_enumerated,
                       .shallow_reads = counters_.shallow_reads,
                       .skipped_unchanged = counters_.skipped_unchanged,
                       .files_opened = counters_.files_opened,
                       .bytes_read = counters_.bytes_read,
                       .provider_queries = counters_.provider_queries,
                       .records_inspected = counters_.records_inspected};
  return std::move(summary_);
}

}  // namespace zarvick
