/*
 * Offers sessions that were handed over in memory to discovery. The constructor makes a candidate
 * from each observation and files the session under its id, where a shallow read finds it again
 * through the candidate's hint, without using the provider context or the store.
 */
#include "source_evidence/supplied_connector.h"

#include "base/hash.h"
#include "json/record.h"

namespace zarvick {
namespace {

// Adds no fields, only a JSON form in which members may be missing, so assigning it to a plain
// `CatalogSession` loses nothing.
struct PartialCatalogSession : CatalogSession {
  static constexpr json::Form JSON_FORM{.defaulted = "*"};
};

// Without a source stamp the hash of the observation's JSON stands in, so a change in any written
// member gives a new stamp.
DiscoveryCandidate candidate_for(const SuppliedObservation& observation) {
  const CatalogSession& session = observation.session;
  return {.activity_ms = session.last_activity_ms,
          .locator = observation.locator().value_or(session.session_id),
          .stamp = session.source_stamp ? *session.source_stamp : sha256_hex(json::to_text(observation)),
          .session_id_hint = session.session_id,
          .source = session.source};
}

}  // namespace

Result<SuppliedObservation> SuppliedObservation::from_json(const json::Value& value) {
  auto observation = TRY(json::read_fields<SuppliedObservation>(value));
  // Reads the same flat object a second time; the first pass takes only `raw_locator`.
  observation.session = TRY(json::read<PartialCatalogSession>(value));
  return observation;
}

void SuppliedObservation::append_json(std::string& out) const {
  json::ObjectWriter object;
  for_each_field(session, [&](std::string_view name, const auto& field) { object.add(name, field); });
  object.add("raw_locator", raw_locator).append_json(out);
}

SuppliedObservationConnector::SuppliedObservationConnector(Identity identity,
                                                           std::vector<SuppliedObservation> observations)
    : identity_(std::move(identity)) {
  for (SuppliedObservation& observation : observations) {
    // The candidate must be made before the next line moves the session away.
    candidates_.push_back(candidate_for(observation));
    // Of two observations with one id, the map keeps the first one's session.
    sessions_.emplace(*candidates_.back().session_id_hint, std::move(observation.session));
  }
}

Result<std::optional<CatalogSession>> SuppliedObservationConnector::read_shallow(const ProviderContext&,
                                                                                 sql::Connection*,
                                                                                 const DiscoveryCandidate& candidate) {
  const auto found = candidate.session_id_hint ? sessions_.find(*candidate.session_id_hint) : sessions_.end();
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

}  // namespace zarvick
