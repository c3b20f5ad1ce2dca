#include "discover/enumeration.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "base/cancellation.h"
#include "base/text.h"

namespace zarvick {
namespace {

bool is_examined_before(const CandidateEntry& first, const CandidateEntry& second) {
  const DiscoveryCandidate& a = first.candidate;
  const DiscoveryCandidate& b = second.candidate;
  // The activities are swapped to sort them downwards, which also puts an absent one last.
  return std::tie(b.activity_ms, a.source, a.locator) < std::tie(a.activity_ms, b.source, b.locator);
}

/// Sorts positions, which moves each entry once instead of at every step of the sort.
std::vector<CandidateEntry> in_examination_order(std::vector<CandidateEntry> entries) {
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return is_examined_before(entries[a], entries[b]); });
  std::vector<CandidateEntry> sorted;
  sorted.reserve(entries.size());
  for (const size_t position : order) sorted.push_back(std::move(entries[position]));
  return sorted;
}

Result<void> add_entries(std::vector<CandidateEntry>& entries, size_t position, SourceConnector& connector,
                         Candidates candidates) {
  for (auto& candidate : candidates) {
    if (candidate.source != connector.source_name()) {
      return fail("source connector '{}' returned a mismatched candidate source", connector.connector_id());
    }
    entries.push_back({position, &connector, std::move(candidate)});
  }
  return {};
}

}  // namespace

ObservationKey observation_key_for_connector(const SourceConnector& connector, std::string_view session_id) {
  return {.source = std::string(connector.source_name()),
          .session_id = std::string(session_id),
          .location = connector.location(),
          .connector_id = std::string(connector.connector_id()),
          .connector_instance = std::string(connector.connector_instance())};
}

Result<void> check_connectors(SourceTable sources, const Connectors& connectors) {
  std::vector<ObservationKey> keys;
  for (const auto& connector : connectors) {
    auto key = observation_key_for_connector(*connector, "validation");
    TRY(validate_observation_key(sources, key));
    if (contains(keys, key)) return fail("INVALID_ARGUMENT: duplicate source connector instance");
    keys.push_back(std::move(key));
  }
  return {};
}

Result<std::vector<CandidateEntry>> enumerate_candidates(const ProviderContext& context, const Connectors& connectors,
                                                         std::optional<size_t> limit, DiscoveryTally& tally) {
  std::vector<CandidateEntry> entries;
  for (size_t position = 0; position < connectors.size(); ++position) {
    TRY(check_sweep_cancelled());
    auto candidates = connectors[position]->discover_candidates(context, limit);
    if (candidates) {
      tally.count_candidates(position, candidates->size());
      TRY(add_entries(entries, position, *connectors[position], std::move(*candidates)));
    } else {
      if (candidates.error().is(ErrorKind::Cancelled)) return fail(std::move(candidates.error()));
      tally.report_failed_connector(position, candidates.error().text());
    }
  }
  return in_examination_order(std::move(entries));
}

}  // namespace zarvick
