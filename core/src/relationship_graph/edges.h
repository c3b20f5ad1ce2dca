#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "relationship_graph/edge.h"
#include "sql/connection.h"
#include "store/page.h"
#include "store/relationship_kind.h"
#include "store/session_identity.h"

// The edges of one session.

namespace zarvick {

/// Absent takes every kind but the continuity kinds; an empty list takes none.
using RelationshipKinds = std::optional<std::vector<Relationship>>;

/// In the order of `RelationshipCursor`.
Result<std::vector<RelationshipEdge>> relationships_as_parent(sql::Connection& store, SessionKey session,
                                                              const RelationshipKinds& kinds = std::nullopt);

/// The same a page at a time; `limit` is clamped by `page_size`.
Result<Page<RelationshipEdge>> session_children_page(sql::Connection& store, SessionKey parent, int64_t limit,
                                                     const std::optional<RelationshipCursor>& after,
                                                     const RelationshipKinds& kinds);

/// By parent and then uid.
Result<std::vector<RelationshipEdge>> relationships_as_child(sql::Connection& store, SessionKey session,
                                                             const RelationshipKinds& kinds = std::nullopt);

/// The continuity edges from and to the session, each once, by parent and then uid.
Result<std::vector<RelationshipEdge>> relationships_both_ways(sql::Connection& store, SessionKey session);

/// Continuity evidence that has not become an edge, and why.
struct PendingContinuity {
  std::string locator;
  std::string reason;

  RECORD_FIELDS(locator, reason)

  /// The message of its diagnostic.
  std::string describe(std::string_view source) const {
    return fmt::format("{} continuity evidence at {} is unresolved: {}", source, locator, reason);
  }
};

/// By locator. Empty for a store from before such evidence was kept.
Result<std::vector<PendingContinuity>> pending_continuity_reasons(sql::Connection& store, SessionKey session);

}  // namespace zarvick
