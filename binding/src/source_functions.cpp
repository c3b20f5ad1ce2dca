// applySourceObservations, getSourceObservation and applySourceEvidence: JSON text in, JSON text out.

#include "checks.h"
#include "functions.h"
#include "json/record.h"
#include "providers/registry.h"
#include "source_evidence/apply.h"
#include "source_evidence/lookup.h"
#include "source_evidence/observation_batch.h"

namespace zarvick::binding {
namespace {

/// The first of these that occurs anywhere in a failure's full text is its code.
constexpr NativeErrorCode INTAKE_CODES[] = {NativeErrorCode::SourceRevisionConflict, NativeErrorCode::InvalidArgument,
                                            NativeErrorCode::SessionNotFound, NativeErrorCode::ConnectorNotConfigured};

/// Unlike elsewhere, the message keeps its code prefix and leaves out its causes.
CodedError intake_error(const Error& error) {
  const std::string text = error.text();
  for (const NativeErrorCode code : INTAKE_CODES) {
    if (text.contains(name_of(code))) return {code, error.message()};
  }
  return {NativeErrorCode::SourceIntakeFailed, error.message()};
}

template <class Request, auto OPERATION>
CodedResult<std::string> source_call_blocking_body(const std::string& request_text) {
  auto request = json::parse_as<Request>(request_text);
  if (!request) return invalid_argument("invalid source intake request");
  const auto answer = OPERATION(builtin_sources(), std::move(*request));
  if (!answer) return fail(intake_error(answer.error()));
  return json::to_text(*answer);
}

}  // namespace

void add_source_functions(Exports& exports) {
  exports.add_async("applySourceEvidence", source_call_blocking_body<ApplyEvidenceRequest, apply_evidence_request>);
  exports.add_async("getSourceObservation", source_call_blocking_body<ObservationRequest, load_source_observation>);
  exports.add_async("applySourceObservations",
                    source_call_blocking_body<ApplyObservationsRequest, upsert_observation_batch>);
}

}  // namespace zarvick::binding
