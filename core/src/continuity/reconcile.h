#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "continuity/evidence_store.h"
#include "sql/connection.h"

// Turns pending continuity evidence into continuation, fork and resume edges, or records why it cannot yet.
// Sources do this after they have written, in their own transaction.

namespace zarvick {

/// What reconciling needs to know of a source.
struct ContinuitySource {
  std::string_view source;
  /// The `evidence_kind` of its edges.
  std::string_view evidence_kind;
  /// The events among which a record is looked for by the uid "{record}:0", as an SQL condition in which ?1 is the
  /// source. A source that has a partial index for this gives the index's condition.
  std::string_view record_uid_condition = "source = ?1";
};

/// Reconciles all the source's pending evidence.
Result<void> reconcile_pending_continuity(sql::Connection& store, const ContinuitySource& source);

/// How things stood before one transcript was written.
struct ContinuityScope {
  std::optional<ContinuitySessionRef> before;
  uint64_t since_revision = 0;
};

Result<ContinuityScope> begin_continuity_scope(sql::Connection& store, std::string_view source, std::string_view path);

/// Reconciles only the evidence that writing the transcript can have affected: its own, that of its siblings and
/// dependants, and any that waits for one of the events written since the scope began.
Result<void> reconcile_continuity_scope(sql::Connection& store, const ContinuitySource& source, std::string_view path,
                                        const ContinuityScope& scope);

}  // namespace zarvick
