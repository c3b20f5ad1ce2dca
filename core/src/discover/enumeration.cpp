/*
 * Gathers the candidates of a run's connectors and puts them into one order of examination. Each
 * connector is asked in turn; its count or its failure goes to the tally, and its list is kept
 * whole. Small keys are then sorted in place of the candidates, and entries are built that refer
 * into the lists, so lists and entries have to travel together in the result. The check of the
 * connectors' identities is a separate step, which compares the keys they would sign with.
 */
#include "discover/enumeration.h"

#include <algorithm>
#include <span>
#include <tuple>

#include "base/cancellation.h"
#include "base/text.h"

namespace zarvick {
namespace {

/// One connector's candidates, as it listed them.
struct Listed {
  // Index in the run's connector list. It is not the index in `listed`, which falls behind as soon
  // as one connector has failed.
  size_t position;
  SourceConnector* connector;
  Candidates candidates;
};

/// A candidate's place in the order of examination, in a form that sorts without reaching into the candidate: latest
/// activity first and none last. Only candidates of the same activity compare their sources and locators; then the
/// order they were listed in breaks the tie.
struct OrderKey {
  bool inactive;
  int64_t activity_ms;
  uint32_t listing;
  uint32_t index;
};

std::vector<OrderKey> order_keys(std::span<const Listed> listed, size_t count) {
  std::vector<OrderKey> keys;
  keys.reserve(count);
  for (uint32_t listing = 0; listing < listed.size(); ++listing) {
    const Candidates& candidates = listed[listing].candidates;
    for (uint32_t index = 0; index < candidates.size(); ++index) {
      const auto& activity = candidates[index].activity_ms;
      // The zero for a missing activity is only filler. `inactive` is compared first, so a
      // candidate active at time 0 still comes before one without any.
      keys.push_back({.inactive = !activity, .activity_ms = activity.value_or(0), .listing = listing, .index = index});
    }
  }
  return keys;
}

/// Sorts small keys, and then makes an entry for each candidate, in their order.
EnumeratedCandidates in_examination_order(std::vector<Listed> listed, size_t count) {
  std::vector<OrderKey> keys = order_keys(listed, count);
  const auto named_before = [&](const OrderKey& a, const OrderKey& b) {
    const DiscoveryCandidate& first = listed[a.listing].candidates[a.index];
    const DiscoveryCandidate& second = listed[b.listing].candidates[b.index];
    // Ending on listing and index makes the order total, so the result is the same on each run
    // although the sort is not stable.
    return std::tie(first.source, first.locator, a.listing, a.index) <
           std::tie(second.source, second.locator, b.listing, b.index);
  };
  std::ranges::sort(keys, [&](const OrderKey& a, const OrderKey& b) {
    // When only `b` is inactive this is true, and `a` goes first.
    if (a.inactive != b.inactive) return b.inactive;
    if (a.activity_ms != b.activity_ms) return a.activity_ms > b.activity_ms;
    return named_before(a, b);
  });
  std::vector<CandidateEntry> entries;
  entries.reserve(keys.size());
  for (const OrderKey& key : keys) {
    const Listed& from = listed[key.listing];
    // The entry refers to the candidate inside its list. The lists are moved only as wholes below,
    // which must leave their elements in place.
    entries.push_back({from.position, from.connector, from.candidates[key.index]});
  }
  std::vector<Candidates> candidates;
  candidates.reserve(listed.size());
  for (Listed& from : listed) candidates.push_back(std::move(from.candidates));
  return {std::move(candidates), std::move(entries)};
}

Result<void> check_candidate_sources(const SourceConnector& connector, const Candidates& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.source != connector.source_name()) {
      return fail("source connector '{}' returned a mismatched candidate source", connector.connector_id());
    }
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
    // The session id is the same for all connectors, so two keys are equal just when the
    // connectors' identities are.
    auto key = observation_key_for_connector(*connector, "validation");
    TRY(validate_observation_key(sources, key));
    if (contains(keys, key)) return fail("INVALID_ARGUMENT: duplicate source connector instance");
    keys.push_back(std::move(key));
  }
  return {};
}

Result<EnumeratedCandidates> enumerate_candidates(const ProviderContext& context, const Connectors& connectors,
                                                  std::optional<size_t> limit, DiscoveryTally& tally) {
  std::vector<Listed> listed;
  size_t count = 0;
  for (size_t position = 0; position < connectors.size(); ++position) {
    TRY(check_sweep_cancelled());
    auto candidates = connectors[position]->discover_candidates(context, limit);
    if (candidates) {
      tally.count_candidates(position, candidates->size());
      // Unlike a connector's own failure, a candidate of a foreign source ends the whole
      // enumeration.
      TRY(check_candidate_sources(*connectors[position], *candidates));
      count += candidates->size();
      listed.push_back({position, connectors[position].get(), std::move(*candidates)});
    } else {
      // Cancellation must stop the run; reported to the tally, it would look like one failed
      // connector.
      if (candidates.error().is(ErrorKind::Cancelled)) return fail(std::move(candidates.error()));
      tally.report_failed_connector(position, candidates.error().text());
    }
  }
  return in_examination_order(std::move(listed), count);
}

}  // namespace zarvick
