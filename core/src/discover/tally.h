#pragma once

#include <optional>
#include <string>

#include "discover/report.h"
#include "source/connector.h"

namespace zarvick {

/// The summary of a run while it is being made. Connectors are named by their position in the run's list.
class DiscoveryTally {
 public:
  DiscoveryTally(const Connectors& connectors, DiscoveryScope scope, ProviderCounters& counters);

  void count_candidates(size_t position, size_t candidates);
  void count_skipped(size_t position);
  void count_discovered(size_t position);

  void report_failed_connector(size_t position, std::string error);
  void report_failed_candidate(size_t position, std::string locator, std::string error);
  /// The candidate's file holds a session id that no observation can carry.
  void report_refused_identity(size_t position, std::string locator);
  uint64_t refused_identities() const { return refused_identities_; }

  /// False for a run without connectors.
  bool all_connectors_failed() const;

  /// Adds up the connectors' counts. Call once, when no reader thread is left.
  DiscoverySummary finish() &&;

 private:
  void report(size_t position, std::optional<std::string> locator, std::string error);

  DiscoverySummary summary_;
  ProviderCounters& counters_;
  uint64_t refused_identities_ = 0;
};

}  // namespace zarvick
