#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "source/connector.h"
#include "store/catalog_row.h"

namespace zarvick {

/// A session as an outside connector saw it. In JSON it is one flat object, of which every member may be left out.
struct SuppliedObservation {
  CatalogSession session;
  std::optional<std::string> raw_locator;

  RECORD_FIELDS(raw_locator)
  static Result<SuppliedObservation> from_json(const json::Value& value);
  void append_json(std::string& out) const;

  /// The locator that the connector gave, one way or the other.
  const std::optional<std::string>& locator() const { return raw_locator ? raw_locator : session.raw_path; }
};

/// Offers one source's supplied observations to discovery, which records them as it does those of any connector.
class SuppliedObservationConnector final : public SourceConnector {
 public:
  struct Identity {
    std::string source;
    Location location = Location::Local;
    std::string connector_id;
    std::string connector_instance;
  };

  SuppliedObservationConnector(Identity identity, std::vector<SuppliedObservation> observations);

  std::string_view connector_id() const override { return identity_.connector_id; }
  std::string_view connector_instance() const override { return identity_.connector_instance; }
  std::string_view source_name() const override { return identity_.source; }
  bool is_remote() const override { return identity_.location == Location::Remote; }

  Result<Candidates> discover_candidates(const ProviderContext&, std::optional<size_t>) override { return candidates_; }
  Result<Candidates> inventory_candidates(const ProviderContext&) override {
    return is_remote() ? Candidates() : candidates_;
  }
  Result<std::optional<CatalogSession>> read_shallow(const ProviderContext&, sql::Connection*,
                                                     const DiscoveryCandidate& candidate) override;

 private:
  Identity identity_;
  Candidates candidates_;
  std::map<std::string, CatalogSession> sessions_;
};

}  // namespace zarvick
