#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hydrate/result.h"
#include "observations/key.h"
#include "source/descriptor.h"
#include "source_evidence/record.h"

namespace zarvick {

/// In JSON, the members of `key` and `evidence` stand beside the request's own.
struct ApplyEvidenceRequest {
  std::optional<std::string> db_path;
  /// The observation's revision when the connector began to read.
  std::string expected_revision;
  /// Absent means true.
  std::optional<bool> include_related;
  ObservationKey key;
  NormalizedSourceEvidence evidence;

  RECORD_FIELDS(db_path, expected_revision, include_related)
  static Result<ApplyEvidenceRequest> from_json(const json::Value& value);
  /// Reads each record as soon as it is parsed.
  static Result<ApplyEvidenceRequest> parse_json(std::string_view text);
};

/// Makes what an outside connector has read of a session its observation's snapshot, and brings the rows that
/// snapshots manage into line, in one transaction. Refuses it when the observation has changed since the expected
/// revision. Never creates a store.
Result<HydrationResult> apply_evidence_request(SourceTable sources, ApplyEvidenceRequest request);

}  // namespace zarvick
