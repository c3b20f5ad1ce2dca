#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "continuity/evidence.h"
#include "sql/connection.h"

// The table of continuity evidence: one row for each transcript, which is pending until it has been reconciled without
// objection. All of this runs in the caller's transaction.

namespace zarvick {

/// Stores what a transcript was found to say or, when that is nothing, removes its evidence and the edges made from it.
/// The evidence, and all other evidence that the change may affect, becomes pending.
Result<void> record_continuity_evidence(sql::Connection& store, std::string_view source, std::string_view path,
                                        const std::optional<ContinuityEvidence>& evidence);
Result<void> upsert_continuity_evidence(sql::Connection& store, const ContinuityEvidence& evidence);
Result<void> delete_continuity_evidence(sql::Connection& store, std::string_view source, std::string_view locator);

/// Whose evidence a row is.
struct ContinuitySessionRef {
  std::string session_id;
  std::optional<std::string> origin_session_id;

  RECORD_FIELDS(session_id, origin_session_id)
};

Result<std::optional<ContinuitySessionRef>> continuity_evidence_session(sql::Connection& store, std::string_view source,
                                                                        std::string_view locator);

/// The origins and the sessions of a row before and after a change, as JSON arrays for `json_each`.
struct ChangedContinuity {
  ChangedContinuity(const std::optional<ContinuitySessionRef>& before,
                    const std::optional<ContinuitySessionRef>& after);

  std::string origins_json;
  std::string sessions_json;
};

/// The source's pending evidence, by locator.
Result<std::vector<ContinuityEvidence>> load_continuity_evidence(sql::Connection& store, std::string_view source);
/// The evidence of every transcript that claims this origin, by locator.
Result<std::vector<ContinuityEvidence>> load_continuity_evidence_by_origin(sql::Connection& store,
                                                                           std::string_view source,
                                                                           std::string_view origin);
Result<std::optional<ContinuityEvidence>> pending_continuity_evidence_at(sql::Connection& store,
                                                                         std::string_view source,
                                                                         std::string_view locator);

/// An edge's parent session and uid.
using EdgeKey = std::pair<std::string, std::string>;

/// Deletes the continuation, fork and resume edges that were made from the locator's evidence, except `kept`.
Result<void> delete_stale_continuity_edges(sql::Connection& store, std::string_view source, std::string_view locator,
                                           std::span<const EdgeKey> kept);

}  // namespace zarvick
