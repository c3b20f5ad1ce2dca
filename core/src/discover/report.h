#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "store/catalog_row.h"
#include "store/session_identity.h"

// What a discovery run answers. The field lists are the form of the report as JSON text.

namespace zarvick {

/// The version of the shape of discovery reports and catalog pages.
inline constexpr uint32_t DISCOVERY_CONTRACT_VERSION = 7;

/// A plain copy of a run's `ProviderCounters`.
struct DiscoveryCounters {
  uint64_t candidates_enumerated = 0;
  uint64_t shallow_reads = 0;
  uint64_t skipped_unchanged = 0;
  uint64_t files_opened = 0;
  uint64_t bytes_read = 0;
  uint64_t provider_queries = 0;
  uint64_t records_inspected = 0;

  RECORD_FIELDS(candidates_enumerated, shallow_reads, skipped_unchanged, files_opened, bytes_read, provider_queries,
                records_inspected)
};

/// What became of the candidates of one source, or of one connector.
struct ProviderSummary {
  uint64_t candidates = 0;
  uint64_t discovered = 0;
  uint64_t skipped_unchanged = 0;
  /// Whether an enumeration failed.
  bool failed = false;

  RECORD_FIELDS(candidates, discovered, skipped_unchanged, failed)
};

struct ConnectorSummary {
  std::string source;
  Location location = Location::Local;
  std::string connector_id;
  std::string connector_instance;
  ProviderSummary summary;

  RECORD_FIELDS(source, location, connector_id, connector_instance, summary)
};

/// A source that was left out.
struct SourceExemption {
  std::string source;
  std::string reason;

  RECORD_FIELDS(source, reason)
};

/// A problem that did not stop the run.
struct DiscoveryDiagnostic {
  std::optional<std::string> connector_id;
  std::optional<std::string> connector_instance;
  std::optional<Location> location;
  std::string source;
  /// Absent when the problem concerns a whole connector.
  std::optional<std::string> locator;
  std::string error;

  RECORD_FIELDS(connector_id, connector_instance, location, source, locator, error)
};

struct DiscoverySummary {
  uint32_t contract_version = DISCOVERY_CONTRACT_VERSION;
  DiscoveryScope scope = DiscoveryScope::Local;
  /// The connectors' locations, each once, sorted.
  std::vector<std::string> locations_run;
  /// Sessions written; one that is written twice counts twice.
  uint64_t discovered = 0;
  uint64_t skipped_unchanged = 0;
  std::map<std::string, ProviderSummary> providers;
  /// In the order of the run's connectors.
  std::vector<ConnectorSummary> connectors;
  std::vector<SourceExemption> exempt_sources;
  std::vector<DiscoveryDiagnostic> diagnostics;
  DiscoveryCounters counters;

  RECORD_FIELDS(contract_version, scope, locations_run, discovered, skipped_unchanged, providers, connectors,
                exempt_sources, diagnostics, counters)
};

struct DiscoveryReport {
  /// How many of the diagnostics say that a file holds a session id that no observation can carry. The file answers
  /// so until it changes, so reading it again would not help.
  uint64_t refused_identities = 0;
  DiscoverySummary summary;
  /// The sessions that the run listed, each once, latest candidate first.
  std::vector<CatalogSession> sessions;
};

}  // namespace zarvick
