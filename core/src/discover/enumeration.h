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
  /// Held by the `EnumeratedCandidates` that holds the entry.
  const DiscoveryCandidate& candidate;
};

/// The candidates of all connectors as they listed them, and entries for them in the order of examination, which
/// spares moving each candidate into its entry. Moving the whole keeps the entries good.
class EnumeratedCandidates {
 public:
  using const_iterator = std::vector<CandidateEntry>::const_iterator;

  EnumeratedCandidates(std::vector<Candidates> listed, std::vector<CandidateEntry> entries)
      : listed_(std::move(listed)), entries_(std::move(entries)) {}

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const CandidateEntry* data() const { return entries_.data(); }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Candidates> listed_;
  std::vector<CandidateEntry> entries_;
};

ObservationKey observation_key_for_connector(const SourceConnector& connector, std::string_view session_id);

/// Fails unless every connector can sign an observation and no two share an identity.
Result<void> check_connectors(SourceTable sources, const Connectors& connectors);

/// The candidates of all connectors: latest activity first and none last, then by source and locator.
/// A connector that fails is only reported to the tally.
Result<EnumeratedCandidates> enumerate_candidates(const ProviderContext& context, const Connectors& connectors,
                                                  std::optional<size_t> limit, DiscoveryTally& tally);

}  // namespace zarvick
