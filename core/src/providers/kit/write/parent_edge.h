#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "providers/kit/write/session_rows.h"
#include "source/descriptor.h"

namespace zarvick::kit {

/// Where a subagent's own files name the session that delegated to it.
struct ParentReference {
  std::string_view parent_id;
  /// The edge's `evidence_kind`, and the member that names the parent.
  std::string_view evidence_kind;
  std::string_view evidence_ref;
  std::optional<int64_t> spawned_at_ms;
};

/// What a source reports whose children are files of their own that name the parent: the edge knows when the child
/// began and where its file lies, but not what kind of agent it is.
inline constexpr RelationshipTraits OWN_FILE_CHILDREN{
    .stable_child_identity = StableChildIdentity::Always, .records_spawn_time = true, .records_evidence_locator = true};

/// Adds, as the last row so far, the delegated edge from the parent to the session. The edge's evidence is the
/// session's own file, so its uid is that of the child.
void add_parent_edge(SessionRows& rows, const ParentReference& reference);

/// Drops the delegated edges that an earlier read of the session's own file gave it, but for the one that this read
/// gives: the file may name another parent now, or none.
Result<void> drop_other_parent_edges(sql::Connection& store, const SessionRows& rows);

}  // namespace zarvick::kit
