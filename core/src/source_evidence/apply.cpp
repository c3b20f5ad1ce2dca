/*
 * Takes evidence that a connector has gathered for one session and stores it as the snapshot of
 * its observation. A request is validated, checked for an expected revision and an existing store,
 * and then applied in one transaction: the observation is loaded and compared, the snapshot
 * replaced, the hydration recorded and the project keys refreshed. A step that fails in there
 * returns before the commit. The status and counts gathered along the way become the hydration
 * result.
 */
#include "source_evidence/apply.h"

#include <algorithm>

#include "base/file.h"
#include "base/time.h"
#include "hydrate/checkpoint.h"
#include "observations/checkpoint.h"
#include "observations/observation.h"
#include "project_identity/project_key.h"
#include "project_identity/refresh.h"
#include "source_evidence/session_snapshots.h"
#include "source_evidence/validate.h"
#include "sql/transaction.h"
#include "store/open.h"

namespace zarvick {
namespace {

std::vector<RecordText>& records_of(ApplyEvidenceRequest& request) { return request.evidence.records; }

Failure missing_observation() { return fail("SESSION_NOT_FOUND: source observation is missing"); }

void drop_relationships(NormalizedSourceEvidence& evidence) {
  // The kind leaves `covered_kinds` together with its records; were it still listed, the evidence
  // would claim to cover relationships while holding none.
  std::erase(evidence.covered_kinds, EvidenceKind::Relationship);
  std::erase_if(evidence.records, [](const RecordText& record) { return record.kind == EvidenceKind::Relationship; });
}

Result<SourceObservation> load_expected_observation(sql::Connection& store, const ApplyEvidenceRequest& request) {
  if (TRY(load_observation_revision(store, request.key)) != request.expected_revision)
    return fail("SOURCE_REVISION_CONFLICT: source observation changed during acquisition");
  auto observation = TRY(load_session_observation(store, request.key));
  if (!observation) return missing_observation();
  if (observation->access_state == "withdrawn")
    return fail("CONNECTOR_NOT_CONFIGURED: selected observation is withdrawn");
  return std::move(*observation);
}

struct Applied {
  HydrationStatus status = HydrationStatus::Hydrated;
  bool full = false;
};

Result<Applied> replace_snapshot(sql::Connection& store, const ObservationKey& key, NormalizedSourceEvidence evidence) {
  const auto checkpoint = TRY(load_observation_checkpoint(store, key));
  // Worked out before `evidence` is moved into `next_snapshot`. It is false when there is no
  // checkpoint yet, so a first hydration never ends as Unchanged.
  const bool same_stamp = checkpoint && checkpoint->source_stamp == evidence.source_stamp;
  auto snapshots = TRY(SessionSnapshots::load(store, key.session()));
  RecordSnapshot next = TRY(snapshots.next_snapshot(key, std::move(evidence)));

  const RecordSnapshot& previous = snapshots.of(key);
  Applied applied{.status = checkpoint ? HydrationStatus::Updated : HydrationStatus::Hydrated,
                  .full = hydration_capability(next.covered_kinds) == HydrationCapability::Full};
  // `previous` is a reference obtained from `snapshots`, so the comparison must precede `replace`.
  // Stamp, acquired kinds and records must all match: an equal stamp with one differing record
  // still gives Updated.
  if (same_stamp && previous.acquired_kinds == next.acquired_kinds && previous.records == next.records)
    applied.status = HydrationStatus::Unchanged;
  TRY(snapshots.replace(key, std::move(next)));
  return applied;
}

Result<Applied> apply_in_transaction(sql::Connection& store, ApplyEvidenceRequest request, HydrationOutcome outcome) {
  // An immediate transaction takes SQLite's write lock at once, so no other writer can change the
  // observation between the revision check and the commit.
  auto transaction = TRY(sql::Transaction::immediate(store));
  SourceObservation observation = TRY(load_expected_observation(store, request));
  const Applied applied = TRY(replace_snapshot(store, request.key, std::move(request.evidence)));
  outcome.full = applied.full;
  TRY(record_hydration_observation(store, std::move(observation), outcome));
  // Runs before the commit, so the refreshed keys and the new snapshot become visible together.
  TRY(refresh_all_project_keys(store));
  TRY(transaction.commit());
  return applied;
}

Result<HydrationResult> apply_normalized_evidence(sql::Connection& store, SourceTable sources,
                                                  ApplyEvidenceRequest request) {
  const HydrationRequest hydration{request.key.source, request.key.session_id, request.include_related.value_or(true)};
  if (!hydration.include_related) drop_relationships(request.evidence);
  // Counted after the relationships are dropped: of 5 records with 2 relationships,
  // `records_parsed` is 3 when `include_related` is false. It must be filled before `request` is
  // moved away.
  HydrationSummary summary{.started_ms = monotonic_time_ms(),
                           .source_stamp = request.evidence.source_stamp,
                           .source_bytes = static_cast<uint64_t>(request.evidence.source_bytes),
                           .records_parsed = request.evidence.records.size()};
  EvidenceOutcome outcome{.location = request.key.location, .kinds = request.evidence.covered_kinds};
  std::ranges::sort(outcome.kinds);

  const Applied applied = TRY(apply_in_transaction(store, std::move(request),
                                                   {.source_stamp = summary.source_stamp,
                                                    .source_bytes = summary.source_bytes,
                                                    .records_parsed = summary.records_parsed,
                                                    .include_related = hydration.include_related}));
  summary.status = applied.status;
  outcome.full = applied.full;
  return build_evidence_hydration_result(store, sources, hydration, summary, outcome);
}

}  // namespace

Result<ApplyEvidenceRequest> ApplyEvidenceRequest::from_json(const json::Value& value) {
  auto request = TRY(json::read_fields<ApplyEvidenceRequest>(value));
  // `read_fields` covers just the members in RECORD_FIELDS, so the key and the evidence are read
  // separately from the same object.
  request.key = TRY(json::read<ObservationKey>(value));
  request.evidence = TRY(json::read<NormalizedSourceEvidence>(value));
  return request;
}

Result<ApplyEvidenceRequest> ApplyEvidenceRequest::parse_json(std::string_view text) {
  return json::parse_as_streaming<ApplyEvidenceRequest, RecordText>(text, {.key = "records"}, records_of);
}

Result<HydrationResult> apply_evidence_request(SourceTable sources, ApplyEvidenceRequest request) {
  // The evidence is checked whole, relationships included, because those are dropped only later.
  TRY(validate_normalized_evidence(sources, request.key, request.evidence));
  if (request.expected_revision.empty()) return fail("INVALID_ARGUMENT: expected_revision is required");
  const std::string path = TRY(resolve_store_path(request.db_path.value_or(default_database_path())));
  // Tested before opening, so an absent store gives the same error as an absent observation.
  if (!path_exists(path)) return missing_observation();
  sql::Connection store = TRY(open_store(path));
  const GitLookupScope git_lookups;
  return apply_normalized_evidence(store, sources, std::move(request));
}

}  // namespace zarvick
