#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/relationship_kind.h"
#include "store/session_identity.h"

namespace zarvick {

/// A link from a session to a child of the same source. It borrows its texts.
struct RelationshipEdgeRow {
  SessionKey parent;
  Relationship relationship = Relationship::Delegated;
  std::string_view evidence_kind;
  /// Absent while the child is unknown; the edge is then "unlinked".
  TextView child_session_id;
  TextView child_agent_type;
  TextView child_agent_name;
  TextView child_model;
  TextView evidence_locator;
  TextView evidence_ref;
  TextView origin_session_id;
  TextView relationship_uid;
  std::optional<int64_t> spawn_depth;
  std::optional<int64_t> spawned_at_ms;
  bool child_has_events = false;
  /// `child_model` is authoritative, even when it is absent.
  bool replace_child_model = false;
  /// The whole edge is authoritative: a field that it lacks erases the stored one.
  bool replace_all = false;
};

/// The edge's identity under its parent: its own uid, else one made of its child, else one made of its evidence.
std::string relationship_uid_for(const RelationshipEdgeRow& edge);

/// Changes the stored edge only when something differs. A poorer observation erases nothing, unless an
/// `EvidenceReconcile` is armed or the edge replaces all. An edge that names its child replaces the unlinked ones of
/// the same evidence.
Result<void> upsert_relationship_edge(sql::Connection& store, const RelationshipEdgeRow& edge);

}  // namespace zarvick
