#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "json/value.h"
#include "observations/checkpoint.h"
#include "observations/observation.h"
#include "source/descriptor.h"

namespace zarvick {

/// In JSON, the members of `key` stand beside the request's own.
struct ObservationRequest {
  std::optional<std::string> db_path;
  ObservationKey key;

  RECORD_FIELDS(db_path)
  static Result<ObservationRequest> from_json(const json::Value& value);
};

struct SourceObservationLookup {
  std::optional<SourceObservation> observation;
  std::optional<ObservationCheckpoint> checkpoint;
  std::optional<std::string> revision;

  RECORD_FIELDS(observation, checkpoint, revision)
};

/// All three from one state of the store. They are absent when there is no store, and none is created.
Result<SourceObservationLookup> load_source_observation(SourceTable sources, ObservationRequest request);

}  // namespace zarvick
