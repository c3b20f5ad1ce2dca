#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discover/tally.h"
#include "observations/key.h"
#include "source/connector.h"
#include "source/descriptor.h"

namespace zarvick {

/// A candidate with the connector that found it.
struct CandidateEntry {
  /// Of the connector in the run's list.
  size_t position;
  SourceConnector* connector;
  DiscoveryCandidate candidate;
};

ObservationKey observation_key_for_connector(const SourceConnector& connector, std::string_view session_id);

/// Fails unless every connector can sign an observation and no two share an identity.
Result<void> check_connectors(SourceTable sources, const Connectors& connectors);

/// The candidates of all connectors: latest activity first and none last, then by source and locator.
/// A connector that fails is only reported to the tally.
Result<std::vector<CandidateEntry>> enumerate_candidates(const ProviderContext& context, const Connectors& connectors,
                                                         std::optional<size_t> limit, DiscoveryTally& tally);

}  // namespace zarvick
