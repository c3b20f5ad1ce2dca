/*
 * Reads a subagent's transcript and keeps the "delegated" edge to its parent in step with it. The
 * records are read first and the edge is written last, because the child's model, its events and
 * its own calls are looked up in the stored rows. Subagents may be read in any order: a child
 * looks for its caller among the session's known delegates, and a caller read later takes its
 * children over from the session. The stored edges also tell, by locator, how a transcript was
 * read before.
 */
#include "providers/claude/delegation.h"

#include "base/file.h"
#include "base/time.h"
#include "ingest/presence.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {
namespace {

using OptionalText = std::optional<std::string>;

/// Who made the call ?3, among the session ?1 and its delegates other than ?2.
constexpr std::string_view CALLER_IN_TREE =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT r.child_session_id FROM tree "
    "CROSS JOIN session_relationships r ON r.source = 'claude' AND r.parent_session_id = tree.id "
    "WHERE r.relationship = 'delegated' AND +r.child_session_id IS NOT NULL AND +r.child_session_id <> ?2) "
    "SELECT t.session_id FROM tree CROSS JOIN tool_calls t ON t.source = 'claude' AND t.session_id = tree.id "
    "AND t.tool_use_id = ?3 ORDER BY t.session_id LIMIT 1";

/// The edges under the session ?1 whose subagents were started by a call of the subagent ?2.
constexpr std::string_view NESTED_EDGES =
    "source = 'claude' AND relationship = 'delegated' AND parent_session_id = ?1 AND +child_session_id IS NOT NULL "
    "AND +child_session_id <> ?2 "
    "AND evidence_ref IN (SELECT tool_use_id FROM tool_calls WHERE source = 'claude' AND session_id = ?2)";

/// What earlier reads of the transcript ?2 left: an edge to its subagent ?1 from another parent than ?3, or to nobody.
constexpr std::string_view DELETE_SUPERSEDED_EDGES =
    "DELETE FROM session_relationships WHERE source = 'claude' AND relationship = 'delegated' "
    "AND evidence_locator = ?2 AND ((child_session_id = ?1 AND parent_session_id <> ?3) "
    "OR (child_session_id IS NULL AND identity_status = 'unlinked'))";

/// Absent when the subagent is not known to have another parent than the session.
Result<OptionalText> find_nested_parent(sql::Connection& store, std::string_view session_id,
                                        const RelationshipEdgeRow& edge) {
  // A depth of 1 settles it without a query: the subagent hangs from the session itself.
  if (edge.spawn_depth == 1) return std::nullopt;
  if (!edge.evidence_ref) {
    // With no call to look up, the parent found by an earlier read is reused. The comparison in
    // ORDER BY sorts 0 before 1, so a parent other than the session is preferred when both are
    // stored.
    return store.find<std::string>(
        "SELECT parent_session_id FROM session_relationships WHERE source = 'claude' AND relationship = 'delegated' "
        "AND child_session_id = ?1 AND evidence_locator = ?2 "
        "ORDER BY parent_session_id = ?3, parent_session_id LIMIT 1",
        edge.child_session_id, edge.evidence_locator, session_id);
  }
  const bool called_by_session =
      TRY(store.has_row("SELECT 1 FROM tool_calls WHERE source = 'claude' AND session_id = ? AND tool_use_id = ?",
                        session_id, edge.evidence_ref));
  if (called_by_session) return std::nullopt;
  // The walk leaves the subagent itself out, so it cannot become its own parent, and UNION drops
  // ids already visited, so a cycle of edges still ends.
  return store.find<std::string>(CALLER_IN_TREE, session_id, edge.child_session_id, edge.evidence_ref);
}

Result<OptionalText> first_claude_assistant_model(sql::Connection& store, std::string_view session_id) {
  return store.find<std::string>(
      "SELECT model FROM session_events WHERE source = 'claude' AND session_id = ? AND role = 'assistant' "
      "AND model IS NOT NULL AND model <> '' AND lower(trim(model)) <> '<synthetic>' ORDER BY ts_ms, id LIMIT 1",
      session_id);
}

/// A subagent that was read before the one that spawned it hangs from the session until now.
Result<void> move_nested_delegations(sql::Connection& store, std::string_view session_id, std::string_view child_id) {
  // With equal ids the delete at the end would remove the very edges that are to be kept.
  if (session_id == child_id) return {};
  const bool delegates = TRY(store.has_row(
      "SELECT 1 FROM tool_calls WHERE source = 'claude' AND session_id = ? AND name IN ('Agent', 'Task')", child_id));
  if (!delegates) return {};
  constexpr std::string_view COPIED =
      "source, relationship_uid, child_session_id, relationship, identity_status, child_agent_type, child_agent_name, "
      "child_model, spawn_depth, evidence_kind, evidence_locator, evidence_ref, child_has_events, spawned_at_ms, "
      "created_ms, origin_session_id";
  // Say B was read before A, and A's call t7 started B: the edge then runs from the session to B
  // with t7 as its reference. Once A's calls are stored, t7 is found among them and the edge is
  // copied to run from A to B. An edge that already stands there is kept by OR IGNORE.
  TRY(store.execute(fmt::format("INSERT OR IGNORE INTO session_relationships (parent_session_id, updated_ms, {0}) "
                                "SELECT ?2, ?3, {0} FROM session_relationships WHERE {1}",
                                COPIED, NESTED_EDGES),
                    session_id, child_id, current_time_ms()));
  // This must follow the copy, which reads the same rows. The copies survive, as their parent is
  // the subagent and no longer the session.
  return store.execute(fmt::format("DELETE FROM session_relationships WHERE {}", NESTED_EDGES), session_id, child_id);
}

/// The edge writer keeps what it is not told, so what a vanished sidecar said must be taken back here.
Result<void> write_edge(sql::Connection& store, const RelationshipEdgeRow& edge, bool has_sidecar) {
  if (!has_sidecar) {
    // The closing IS NOT compares nulls as values, so a row that already looks like this is not
    // written again and gets no new revision.
    TRY(store.execute(
        "UPDATE session_relationships SET child_agent_type = ?2, child_agent_name = NULL, child_model = ?3, "
        "spawn_depth = NULL, evidence_ref = NULL WHERE source = 'claude' AND evidence_locator = ?1 "
        "AND (child_agent_type, child_agent_name, child_model, spawn_depth, evidence_ref) "
        "IS NOT (?2, NULL, ?3, NULL, NULL)",
        edge.evidence_locator, edge.child_agent_type, edge.child_model));
  }
  return upsert_relationship_edge(store, edge);
}

/// Completes and writes the edge of a subagent that has a session of its own.
Result<void> link_child(sql::Connection& store, RelationshipEdgeRow edge, bool has_sidecar) {
  // Kept apart because the edge's parent may be replaced below, while the nested edges must still
  // be sought under the original session.
  const std::string_view session_id = edge.parent.session_id;
  const SessionKey child{SOURCE, *edge.child_session_id};
  TRY(forget_local_session(store, child));

  // The parent must be found before superseded edges are deleted, since for a subagent without a
  // call reference those edges are the only record of it.
  const OptionalText nested_parent = TRY(find_nested_parent(store, session_id, edge));
  if (nested_parent) edge.parent.session_id = *nested_parent;
  TRY(store.execute(DELETE_SUPERSEDED_EDGES, child.session_id, edge.evidence_locator, edge.parent.session_id));

  // A model given with the subagent's metadata wins over the one found in its events.
  const OptionalText model =
      edge.child_model ? owned(edge.child_model) : TRY(first_claude_assistant_model(store, child.session_id));
  edge.child_model = model;
  edge.child_has_events = TRY(session_has_events(store, child));
  TRY(write_edge(store, edge, has_sidecar));
  return move_nested_delegations(store, session_id, child.session_id);
}

/// Answers the bytes hashed; absent when there is no sidecar that can be read.
Result<std::optional<uint64_t>> stamp_sidecar(sql::Connection& store, std::string_view transcript) {
  const std::string path = meta_sidecar_path(transcript);
  const CursorLocator sidecar{META_CURSOR_SOURCE, path};
  if (File::open(path)) return stamp_transcript_cursor_at_end(store, sidecar);
  // A sidecar that cannot be opened must not leave a cursor behind that still describes it.
  TRY(delete_transcript_cursor(store, sidecar));
  return std::nullopt;
}

}  // namespace

Result<AcquisitionReport> hydrate_claude_subagents(sql::Connection& store, std::string_view session_id,
                                                   const ClaudeSubagentMeta& subagent, ClaudeCursor cursor,
                                                   RecordReadOptions options) {
  const std::string& path = subagent.transcript_path;
  const std::string locator = utf8_lossy(path);
  // An unlinked read gave the rows to the parent, so the file position is dropped to read them
  // again for the subagent. This has to be asked before linking, which deletes the unlinked edge
  // that the answer rests on.
  if (subagent.agent_id && TRY(was_read_unlinked(store, path))) cursor.document.file.reset();
  options.attributed_session_id = subagent.agent_id;
  auto report = TRY(read_claude_transcript_incremental(store, path, cursor, std::move(options)));
  // The read moves the cursor on, so saving it any earlier would store the old position.
  TRY(save_claude_cursor(store, path, cursor));
  const std::optional<uint64_t> sidecar_bytes = TRY(stamp_sidecar(store, path));
  // The sidecar's bytes count both as read and as validation; a missing sidecar adds nothing.
  report.bytes_read += sidecar_bytes.value_or(0);
  report.validation_bytes += sidecar_bytes.value_or(0);

  const RelationshipEdgeRow edge{
      .parent = {SOURCE, session_id},
      .evidence_kind = subagent.agent_id ? "claude_subagent_meta" : "claude_sidechain_records",
      .child_session_id = subagent.agent_id,
      .child_agent_type = subagent.agent_type,
      .child_agent_name = subagent.description,
      .child_model = subagent.model,
      .evidence_locator = locator,
      .evidence_ref = subagent.tool_use_id,
      .spawn_depth = subagent.spawn_depth,
      .spawned_at_ms = subagent.started_at_ms};
  const bool has_sidecar = sidecar_bytes.has_value();
  // Without an agent id there is no child whose caller could be sought, so the edge stays at the
  // session and names no child.
  TRY(subagent.agent_id ? link_child(store, edge, has_sidecar) : write_edge(store, edge, has_sidecar));
  return report;
}

// The path is compared in its lossy UTF-8 form because edges store their locator that way; the raw
// bytes of a path that is not valid UTF-8 would not match.
Result<bool> was_read_unlinked(sql::Connection& store, std::string_view path) {
  return store.has_row(
      "SELECT 1 FROM session_relationships WHERE source = 'claude' AND evidence_locator = ? "
      "AND relationship = 'delegated' AND identity_status = 'unlinked'",
      utf8_lossy(path));
}

Result<bool> was_read_linked(sql::Connection& store, std::string_view path) {
  return store.has_row(
      "SELECT 1 FROM session_relationships WHERE source = 'claude' AND evidence_locator = ? "
      "AND relationship = 'delegated' AND child_session_id IS NOT NULL",
      utf8_lossy(path));
}

Result<bool> claude_delegation_exists(sql::Connection& store, std::string_view path) {
  return store.has_row(
      "SELECT 1 FROM session_relationships WHERE source = 'claude' AND evidence_locator = ? "
      "AND relationship = 'delegated'",
      utf8_lossy(path));
}

Result<bool> drop_stale_claude_delegations(sql::Connection& store, std::string_view path) {
  if (!TRY(claude_delegation_exists(store, path))) return false;
  const std::string locator = utf8_lossy(path);
  // A child that an edge from another transcript also names keeps its rows: with edges from both
  // a.jsonl and b.jsonl, dropping those of a.jsonl leaves the child alone. IS NOT makes an edge
  // without a locator count as such a claim too.
  const auto children = TRY(store.all<std::string>(
      "SELECT DISTINCT r.child_session_id FROM session_relationships r WHERE r.source = 'claude' "
      "AND r.relationship = 'delegated' AND r.evidence_locator = ?1 AND r.child_session_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM session_relationships o WHERE o.source = 'claude' "
      "AND o.child_session_id = r.child_session_id AND o.evidence_locator IS NOT ?1)",
      locator));
  for (const std::string& child_id : children) TRY(drop_local_session_rows(store, {SOURCE, child_id}));
  // The edges go last, because the list of children is drawn from them.
  TRY(
      store.execute("DELETE FROM session_relationships WHERE source = 'claude' AND relationship = 'delegated' AND "
                    "evidence_locator = ?",
                    locator));
  return true;
}

}  // namespace zarvick::claude
