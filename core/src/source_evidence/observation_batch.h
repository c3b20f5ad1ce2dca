#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discover/report.h"
#include "json/record.h"
#include "source/descriptor.h"
#include "source_evidence/supplied_connector.h"

namespace zarvick {

/// The sessions that one outside connector has seen at one location.
struct ApplyObservationsRequest {
  std::optional<std::string> db_path;
  std::string connector_id;
  std::string connector_instance;
  Location location = Location::Local;
  std::vector<SuppliedObservation> observations;
  bool skip_protected_folder_identity = false;

  RECORD_FIELDS(db_path, connector_id, connector_instance, location, observations, skip_protected_folder_identity)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "skip_protected_folder_identity"};
  /// Reads each observation as soon as it is parsed.
  static Result<ApplyObservationsRequest> parse_json(std::string_view text);
};

/// Records the sessions as if a built-in connector had discovered them. The store is opened only for a batch that is
/// valid as a whole and not empty.
Result<DiscoverySummary> upsert_observation_batch(SourceTable sources, ApplyObservationsRequest request);

}  // namespace zarvick
