#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "discover/report.h"
#include "source/connector.h"
#include "source/descriptor.h"

namespace zarvick {

struct DiscoveryRequest {
  /// The most sessions to list. The connectors are told of it too.
  std::optional<size_t> limit;
  /// Empty for every source. The run itself does not read this: its caller chooses the connectors.
  std::vector<std::string> sources;
  bool skip_protected_folder_identity = false;
  DiscoveryScope scope = DiscoveryScope::Local;
};

enum class DiscoveryForm {
  /// Lists every session, reading the unchanged ones back from the catalog, and refreshes project identities.
  Discovery,
  /// The same, for a caller who wants only the summary.
  Observation,
  /// Only counts unchanged sessions, and leaves project identities to the sweep.
  Sync,
};

/// The failure of a run in which no connector could list its candidates.
struct AllProvidersFailed {
  /// Its diagnostics say why each of them failed.
  DiscoverySummary summary;
};

/// Why a run ended early. It passes for a plain `Error` with callers that need only its text.
struct DiscoveryError : Error {
  DiscoveryError(Error error) : Error(std::move(error)) {}
  DiscoveryError(AllProvidersFailed failure);

  std::optional<AllProvidersFailed> all_providers_failed;
};

using DiscoveryResult = std::expected<DiscoveryReport, DiscoveryError>;

/// Finds the sessions that the connectors can see, reads the changed ones shallowly and records them in the context's
/// store, in batches that each commit on their own. Only the discovery form fills the report's `sessions`.
///
/// A connector or a candidate that cannot be read becomes a diagnostic; the run fails when the store does, when it is
/// cancelled, or when every connector fails. It reads on at most `parallelism` threads.
DiscoveryResult discovery_run(SourceTable sources, const ProviderContext& context, const DiscoveryRequest& request,
                              const Connectors& connectors, DiscoveryForm form,
                              unsigned parallelism = available_processors());

}  // namespace zarvick
