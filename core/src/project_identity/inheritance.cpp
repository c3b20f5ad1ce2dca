/*
 * Lets sessions take a project key from their ancestors. The batch functions first list the
 * sessions that may inherit; a single SQL update serves those whose direct parent already has a
 * remote or inherited key, and `AncestorWalk` searches further up for the rest. The walk reads the
 * store as it stands, so keys written earlier in a run can influence later searches. Events of
 * sessions without a row go through the walk alone.
 */
#include "project_identity/inheritance.h"

#include <set>

#include "project_identity/stored_identity.h"

namespace zarvick {
namespace {

using OptionalKey = std::optional<std::string>;

/// A depth-first search of one session's ancestors. Relationships come from outside and may form cycles.
class AncestorWalk {
 public:
  struct Finding {
    OptionalKey key;
    // Whether a search that found no key ran into a session still on its own path. It passes down
    // to the asking child, where it bars the use of a stored inherited key.
    bool met_cycle = false;
  };

  AncestorWalk(sql::Connection& store, std::string_view source) : store_(store), source_(source) {}

  Result<Finding> search_above(const std::string& session_id) {
    // A session stays visited after its search ends, so one that is reachable through several
    // children is searched once per walk.
    visited_.insert(session_id);
    if (std::ssize(path_) >= MAX_INHERITANCE_DEPTH) return Finding();
    path_.push_back(session_id);
    // The result is held without TRY so that the path is popped on failure too.
    auto finding = parent_project_key_query(session_id);
    path_.pop_back();
    return finding;
  }

 private:
  Result<Finding> parent_project_key_query(const std::string& session_id) {
    const auto parents = TRY(store_.all<std::pair<std::string, StoredIdentity>>(
        "SELECT r.parent_session_id, p.cwd, p.repo_url, p.project_key, p.project_key_method "
        "FROM session_relationships r "
        "LEFT JOIN sessions p ON p.source = r.source AND p.session_id = r.parent_session_id "
        "WHERE r.source = ?1 AND r.child_session_id = ?2 ORDER BY r.created_ms, r.parent_session_id",
        source_, session_id));
    bool met_cycle = false;
    for (const auto& [parent_id, parent] : parents) {
      // Tested before the visited check, because a session on the path is visited as well and
      // would be skipped unnoticed. If A and B are each other's parent and A asks, B's search
      // meets A on the path [A, B] and reports a cycle.
      met_cycle |= contains(path_, parent_id);
      if (visited_.contains(parent_id)) continue;
      Finding offered = TRY(offered_by(parent_id, parent));
      if (offered.key) return offered;
      met_cycle |= offered.met_cycle;
    }
    return Finding{.met_cycle = met_cycle};
  }

  Result<Finding> offered_by(const std::string& parent_id, const StoredIdentity& parent) {
    // The order is the preference: the parent's stored remote key, a remote key derived from its
    // own columns, whatever its ancestors offer, and last its stored inherited key. A path key is
    // not offered.
    if (parent.has_key(ProjectKeyMethod::Remote)) return Finding{parent.project_key};
    const auto derived = parent.derive_key();
    if (derived && derived->method == ProjectKeyMethod::Remote) return Finding{derived->key};

    Finding above = TRY(search_above(parent_id));
    // On a cycle, the parent's inherited key may have come from the very session that is asking.
    if (!above.key && !above.met_cycle && parent.has_key(ProjectKeyMethod::Inherited)) above.key = parent.project_key;
    return above;
  }

  sql::Connection& store_;
  std::string_view source_;
  std::set<std::string> visited_;
  std::vector<std::string> path_;
};

// Correlated with the `sessions` row of the enclosing statement, so it works both as the new value
// and inside EXISTS. The oldest relationship whose parent has such a key wins, with the parent's
// id breaking ties.
constexpr std::string_view DIRECT_PARENT_KEY =
    "SELECT p.project_key FROM session_relationships r "
    "JOIN sessions p ON p.source = r.source AND p.session_id = r.parent_session_id "
    "WHERE r.source = sessions.source AND r.child_session_id = sessions.session_id AND p.project_key IS NOT NULL "
    "AND p.project_key_method IN ('remote', 'inherited') ORDER BY r.created_ms, r.parent_session_id LIMIT 1";

std::string extent_condition(RefreshExtent extent, std::string_view session_columns) {
  // "1" is true in SQL, so callers can append the condition with AND for either extent.
  if (extent == RefreshExtent::WholeStore) return "1";
  return fmt::format("({}) IN (SELECT source, session_id FROM temp.identity_refresh_scope)", session_columns);
}

/// Runs `update` with the source, the id and the inherited key of each session that `select` lists and that has one.
Result<uint64_t> write_inherited_keys(sql::Connection& store, std::string_view select, std::string_view update) {
  uint64_t changed = 0;
  for (const SessionIdentity& session : TRY(store.all<SessionIdentity>(select))) {
    const OptionalKey key = TRY(inherited_project_key(store, session));
    if (key) changed += TRY(store.change(update, session.source, session.session_id, key));
  }
  return changed;
}

Result<uint64_t> inherit_from_direct_parents(sql::Connection& store, std::string_view in_extent) {
  // Sessions that already inherited are left out here, even if the direct parent's key has
  // changed; the deeper search looks at them again.
  const std::string can_inherit = fmt::format(
      "(project_key IS NULL OR project_key_method = 'path') AND EXISTS ({}) AND {}", DIRECT_PARENT_KEY, in_extent);
  // An update takes the write lock even when it changes nothing.
  if (!TRY(store.has_row(fmt::format("SELECT 1 FROM sessions WHERE {} LIMIT 1", can_inherit)))) return 0;
  return store.change(fmt::format("UPDATE sessions SET project_key = ({}), project_key_method = 'inherited' WHERE {}",
                                  DIRECT_PARENT_KEY, can_inherit));
}

Result<uint64_t> inherit_from_deeper_ancestors(sql::Connection& store, std::string_view in_extent) {
  // Takes the sessions that already inherited, and those still without a better key whose direct
  // parents have none to give. The update repeats the condition on the stored key and skips an
  // equal one, so a row counts as changed only when its key really changes. The loop over passes
  // relies on that to stop.
  return write_inherited_keys(
      store,
      fmt::format("SELECT source, session_id FROM sessions "
                  "WHERE ((project_key_method = 'inherited' AND project_key IS NOT NULL) "
                  "OR ((project_key IS NULL OR project_key_method = 'path') AND NOT EXISTS ({}))) "
                  "AND EXISTS (SELECT 1 FROM session_relationships r "
                  "WHERE r.source = sessions.source AND r.child_session_id = sessions.session_id) AND {}",
                  DIRECT_PARENT_KEY, in_extent),
      "UPDATE sessions SET project_key = ?3, project_key_method = 'inherited' WHERE source = ?1 AND session_id = ?2 "
      "AND (project_key IS NULL OR project_key_method = 'path' "
      "OR (project_key_method = 'inherited' AND project_key IS NOT ?3))");
}

}  // namespace

Result<OptionalKey> inherited_project_key(sql::Connection& store, SessionKey session) {
  return TRY(AncestorWalk(store, session.source).search_above(std::string(session.session_id))).key;
}

Result<uint64_t> inherit_parent_project_keys(sql::Connection& store, RefreshExtent extent) {
  const std::string in_extent = extent_condition(extent, "sessions.source, sessions.session_id");
  uint64_t total = 0;
  // A key written in one pass can be offered to the next generation in the following one. The loop
  // ends at the first pass that changes nothing; the bound ends it if the keys never settle.
  for (int pass = 0; pass < MAX_INHERITANCE_DEPTH; ++pass) {
    const uint64_t before = total;
    total += TRY(inherit_from_direct_parents(store, in_extent));
    total += TRY(inherit_from_deeper_ancestors(store, in_extent));
    if (total == before) break;
  }
  return total;
}

Result<uint64_t> inherit_event_project_keys(sql::Connection& store, RefreshExtent extent) {
  // The inherited rank is 2, so an event with no key or a path key (0 or 1) is overwritten, one
  // with an inherited key only if the key differs, and one with a remote key (3) is kept.
  const std::string rank = project_key_rank("e.project_key", "e.project_key_method");
  const int inherited_rank = project_key_method_rank("inherited");
  return write_inherited_keys(
      store,
      fmt::format("SELECT DISTINCT r.source, r.child_session_id FROM session_relationships r "
                  "WHERE NOT EXISTS (SELECT 1 FROM sessions s "
                  "WHERE s.source = r.source AND s.session_id = r.child_session_id) "
                  "AND EXISTS (SELECT 1 FROM session_events e "
                  "WHERE e.source = r.source AND e.session_id = r.child_session_id AND ({}) <= {}) AND {}",
                  rank, inherited_rank, extent_condition(extent, "r.source, r.child_session_id")),
      fmt::format("UPDATE session_events AS e SET project_key = ?3, project_key_method = 'inherited' "
                  "WHERE source = ?1 AND session_id = ?2 AND (({0}) < {1} OR (({0}) = {1} AND project_key <> ?3))",
                  rank, inherited_rank));
}

}  // namespace zarvick
