#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "source/hydrate.h"
#include "sql/connection.h"

// What a hydration answers: how much the store now holds of the session, and what it lacks.

namespace zarvick {

inline constexpr uint32_t HYDRATION_CONTRACT_VERSION = 3;

enum class HydrationStatus { Hydrated, Updated, Unchanged };
ENUM_NAMES(HydrationStatus, "hydrated", "updated", "unchanged")

enum class HydrationCapability { Full, Partial, ShallowOnly };
ENUM_NAMES(HydrationCapability, "full", "partial", "shallow_only")

/// What a full hydration covers beyond `kinds`, in the order of the kinds.
std::vector<EvidenceKind> missing_full_kinds(std::span<const EvidenceKind> kinds);

/// Full with history, events, tool calls, file edits and relationships; partial with some of these.
HydrationCapability hydration_capability(std::span<const EvidenceKind> kinds);

struct IndexedThrough {
  std::string source_stamp;
  std::optional<int64_t> last_event_at_ms;

  RECORD_FIELDS(source_stamp, last_event_at_ms)
};

/// The stored rows of a session and its related sessions together.
struct HydrationCoverage {
  uint64_t prompts = 0;
  uint64_t events = 0;
  uint64_t tool_calls = 0;
  uint64_t file_edits = 0;
  uint64_t related_sessions = 0;

  RECORD_FIELDS(prompts, events, tool_calls, file_edits, related_sessions)
};

struct HydrationResult {
  uint32_t contract_version = HYDRATION_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  HydrationStatus status = HydrationStatus::Hydrated;
  HydrationCapability capability = HydrationCapability::ShallowOnly;
  std::string discovery_state;
  Location presence = Location::Local;
  IndexedThrough indexed_through;
  HydrationCoverage evidence;
  uint64_t bytes_read = 0;
  /// The kinds of evidence that were supplied.
  std::vector<EvidenceKind> coverage;
  /// The sessions that this one delegated to, at any depth, in byte order.
  std::vector<std::string> related_session_ids;
  HydrationDiagnostics diagnostics;

  RECORD_FIELDS(contract_version, source, session_id, status, capability, discovery_state, presence, indexed_through,
                evidence, bytes_read, coverage, related_session_ids, diagnostics)
};

/// What was read, and with what effect.
struct HydrationSummary {
  HydrationStatus status = HydrationStatus::Hydrated;
  /// On the monotonic clock.
  int64_t started_ms = 0;
  std::string source_stamp;
  uint64_t source_bytes = 0;
  uint64_t records_parsed = 0;
  uint64_t bytes_read = 0;
  HydrationDiagnostics diagnostics;
  /// As in `CatalogEvidence`.
  std::optional<std::string> related_incomplete;
};

/// The answer to a hydration from the source's own files, after its commit.
Result<HydrationResult> build_hydration_result(sql::Connection& store, SourceTable sources,
                                               const HydrationRequest& request, const HydrationSummary& summary);

/// What an outside connector's evidence amounted to.
struct EvidenceOutcome {
  Location location = Location::Local;
  /// In the order of `EvidenceKind`.
  std::vector<EvidenceKind> kinds;
  /// The observation's evidence, earlier acquisitions included, is complete.
  bool full = false;
};

/// The answer to evidence that an outside connector supplied, after its commit.
Result<HydrationResult> build_evidence_hydration_result(sql::Connection& store, SourceTable sources,
                                                        const HydrationRequest& request,
                                                        const HydrationSummary& summary,
                                                        const EvidenceOutcome& outcome);

}  // namespace zarvick
