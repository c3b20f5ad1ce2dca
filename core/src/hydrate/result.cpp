#include "hydrate/result.h"

#include "base/number.h"
#include "base/text.h"
#include "base/time.h"
#include "hydrate/diagnostics.h"
#include "hydrate/family.h"
#include "source/table.h"

namespace zarvick {
namespace {

constexpr EvidenceKind FULL_KINDS[] = {EvidenceKind::History, EvidenceKind::SessionEvent, EvidenceKind::ToolCall,
                                       EvidenceKind::FileEdit, EvidenceKind::Relationship};

std::string list_kinds(std::span<const EvidenceKind> kinds) {
  std::vector<std::string_view> names;
  for (const EvidenceKind kind : kinds) names.push_back(name_of(kind));
  return join(names, ", ");
}

std::vector<EvidenceKind> hydration_evidence_kinds(SourceTable sources, const HydrationRequest& request,
                                                   bool related_complete) {
  std::vector<EvidenceKind> kinds = connector_evidence_kinds(sources, request.source);
  if (!request.include_related || !related_complete) std::erase(kinds, EvidenceKind::Relationship);
  return kinds;
}

std::optional<HydrationDiagnostic> partial_coverage_diagnostic(SourceTable sources, const HydrationRequest& request,
                                                               std::span<const EvidenceKind> kinds, bool incomplete) {
  const std::vector<EvidenceKind> missing = missing_full_kinds(kinds);
  if (kinds.empty() || missing.empty()) return std::nullopt;
  const bool left_out_on_request =
      !request.include_related &&
      contains(connector_evidence_kinds(sources, request.source), EvidenceKind::Relationship);
  return HydrationDiagnostic{
      "HYDRATION_PARTIAL_COVERAGE",
      fmt::format("{} evidence covers {}; this hydration {} {}{}", request.source, list_kinds(kinds),
                  incomplete ? "does not fully cover" : "produces no", list_kinds(missing),
                  left_out_on_request ? " (include_related is off, so delegation evidence is not read)" : "")};
}

HydrationDiagnostic measured_diagnostic(std::string code, std::string message, const HydrationSummary& summary) {
  return {.code = std::move(code),
          .message = std::move(message),
          .duration_ms = monotonic_time_ms() - summary.started_ms,
          .source_bytes = summary.source_bytes,
          .records_parsed = summary.records_parsed};
}

/// The members that do not depend on where the evidence came from.
Result<HydrationResult> describe_stored_session(sql::Connection& store, const HydrationRequest& request,
                                                const HydrationSummary& summary, std::vector<EvidenceKind> kinds) {
  HydrationResult result{.source = request.source,
                         .session_id = request.session_id,
                         .status = summary.status,
                         .capability = hydration_capability(kinds),
                         .indexed_through = {summary.source_stamp},
                         .bytes_read = summary.bytes_read,
                         .coverage = std::move(kinds)};
  result.related_session_ids = TRY(hydration_related_sessions(store, request));
  result.indexed_through.last_event_at_ms = TRY(session_last_event_ms(store, request.session()));
  result.evidence = TRY(hydration_coverage_counts(store, request.session(), result.related_session_ids));
  return result;
}

Result<std::string> stored_discovery_state(sql::Connection& store, SessionKey session) {
  return store.one<std::string>(
      "SELECT COALESCE((SELECT discovery_state FROM sessions WHERE source = ? AND session_id = ?), 'shallow')",
      session.source, session.session_id);
}

}  // namespace

std::vector<EvidenceKind> missing_full_kinds(std::span<const EvidenceKind> kinds) {
  std::vector<EvidenceKind> missing;
  for (const EvidenceKind kind : FULL_KINDS) {
    if (!contains(kinds, kind)) missing.push_back(kind);
  }
  return missing;
}

HydrationCapability hydration_capability(std::span<const EvidenceKind> kinds) {
  const size_t missing = missing_full_kinds(kinds).size();
  if (missing == 0) return HydrationCapability::Full;
  return missing < std::size(FULL_KINDS) ? HydrationCapability::Partial : HydrationCapability::ShallowOnly;
}

Result<HydrationResult> build_hydration_result(sql::Connection& store, SourceTable sources,
                                               const HydrationRequest& request, const HydrationSummary& summary) {
  const bool incomplete = summary.related_incomplete.has_value();
  HydrationDiagnostics diagnostics{measured_diagnostic(
      "HYDRATION_METRICS",
      fmt::format("targeted provider evidence acquisition completed; {} byte(s) read", summary.bytes_read), summary)};
  append_diagnostics(diagnostics, summary.diagnostics);
  if (request.include_related) {
    append_diagnostics(diagnostics, TRY(unlinked_child_diagnostics(store, request.session())));
    append_diagnostics(diagnostics, TRY(unresolved_continuity_diagnostics(store, request.session())));
    if (incomplete) diagnostics.push_back({"HYDRATION_BOUNDED_RELATIONSHIPS", *summary.related_incomplete});
  }
  const std::vector<EvidenceKind> kinds = hydration_evidence_kinds(sources, request, !incomplete);
  if (auto partial = partial_coverage_diagnostic(sources, request, kinds, incomplete)) diagnostics.push_back(*partial);

  HydrationResult result = TRY(describe_stored_session(store, request, summary, kinds));
  auto& newest = result.indexed_through.last_event_at_ms;
  for (const std::string& id : result.related_session_ids)
    newest = max_present(newest, TRY(session_last_event_ms(store, {request.source, id})));
  result.discovery_state = TRY(stored_discovery_state(store, request.session()));
  result.diagnostics = std::move(diagnostics);
  return result;
}

Result<HydrationResult> build_evidence_hydration_result(sql::Connection& store, SourceTable sources,
                                                        const HydrationRequest& request,
                                                        const HydrationSummary& summary,
                                                        const EvidenceOutcome& outcome) {
  HydrationResult result = TRY(describe_stored_session(store, request, summary, outcome.kinds));
  result.discovery_state = outcome.full ? "full" : "shallow";
  result.presence = outcome.location;
  result.diagnostics = {measured_diagnostic("SOURCE_EVIDENCE_INDEXED", "selected source snapshot committed", summary)};
  if (auto partial = partial_coverage_diagnostic(sources, request, outcome.kinds, false))
    result.diagnostics.push_back(*partial);
  return result;
}

}  // namespace zarvick
