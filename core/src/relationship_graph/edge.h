#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.h"

namespace zarvick {

/// Of the relationships report and the session tree.
inline constexpr uint32_t RELATIONSHIP_CONTRACT_VERSION = 2;

/// The ordering keys of a parent's edges. Those without a spawn time come after all others.
struct RelationshipCursor {
  std::optional<int64_t> spawned_at_ms;
  std::string relationship_uid;

  RECORD_FIELDS(spawned_at_ms, relationship_uid)
};

/// A row of `session_relationships`: a link from a parent session to a child of the same source.
struct RelationshipEdge {
  std::string source;
  std::string parent_session_id;
  std::optional<std::string> child_session_id;
  std::string relationship;
  std::string identity_status;
  std::optional<std::string> child_agent_type;
  std::optional<std::string> child_agent_name;
  std::optional<std::string> child_model;
  std::optional<int64_t> spawn_depth;
  std::string evidence_kind;
  std::optional<std::string> evidence_locator;
  std::optional<std::string> evidence_ref;
  bool child_has_events = false;
  std::optional<int64_t> spawned_at_ms;
  int64_t created_ms = 0;
  std::string relationship_uid;
  std::optional<std::string> origin_session_id;

  RECORD_FIELDS(source, parent_session_id, child_session_id, relationship, identity_status, child_agent_type,
                child_agent_name, child_model, spawn_depth, evidence_kind, evidence_locator, evidence_ref,
                child_has_events, spawned_at_ms, created_ms, relationship_uid, origin_session_id)

  /// Whether it leads to a session that can be addressed.
  bool is_linked() const { return child_session_id && identity_status != "unlinked"; }
  RelationshipCursor cursor() const { return {spawned_at_ms, relationship_uid}; }
};

/// The select list that `row.read<RelationshipEdge>()` reads.
inline constexpr std::string_view RELATIONSHIP_COLUMNS = RelationshipEdge::FIELD_NAMES;

}  // namespace zarvick
