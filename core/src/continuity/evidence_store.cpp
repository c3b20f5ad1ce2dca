#include "continuity/evidence_store.h"

#include <set>

#include "base/time.h"
#include "ingest/merge_rules.h"

namespace zarvick {
namespace {

std::string explicit_targets_json(const ContinuityEvidence& evidence) {
  return json::ObjectWriter()
      .add("continuation", evidence.explicit_continuation_targets)
      .add("continuation_ts_ms", evidence.explicit_continuation_ts_ms)
      .add("fork", evidence.explicit_fork_targets)
      .add("fork_refs", evidence.explicit_fork_refs)
      .add("fork_ts_ms", evidence.explicit_fork_ts_ms)
      .add("source", evidence.explicit_source_session_id)
      .text();
}

// Stored JSON is read leniently: what has the wrong type is passed over.

std::vector<std::string> strings_of(const json::Value& list) {
  std::vector<std::string> strings;
  for (const auto& item : list.items()) {
    if (const auto text = item.string()) strings.emplace_back(*text);
  }
  return strings;
}

template <class T>
ContinuityEvidence::ByTarget<T> members_of(const json::Value& object) {
  ContinuityEvidence::ByTarget<T> members;
  for (const auto& [target, value] : object.members()) {
    if (auto read = json::read<T>(value)) members.emplace(target, std::move(*read));
  }
  return members;
}

void read_explicit_targets(const json::Value& targets, ContinuityEvidence& evidence) {
  evidence.explicit_continuation_targets = strings_of(targets["continuation"]);
  evidence.explicit_continuation_ts_ms = members_of<int64_t>(targets["continuation_ts_ms"]);
  evidence.explicit_fork_targets = strings_of(targets["fork"]);
  evidence.explicit_fork_refs = members_of<std::string>(targets["fork_refs"]);
  evidence.explicit_fork_ts_ms = members_of<int64_t>(targets["fork_ts_ms"]);
  evidence.explicit_source_session_id = owned(targets["source"].string());
}

struct EvidenceRow {
  ContinuityEvidence evidence;
  std::string session_ids_json;
  std::string targets_json;

  RECORD_FIELDS(evidence.source, evidence.locator, evidence.session_id, evidence.file_session_id,
                evidence.first_parent_uuid, evidence.first_ts_ms, evidence.has_resume_marker, evidence.resume_target,
                evidence.source_version, session_ids_json, targets_json)
};

Result<std::vector<ContinuityEvidence>> select_evidence(sql::Connection& store, std::string_view condition,
                                                        const sql::Arguments& values) {
  const auto query = fmt::format(
      "SELECT source, locator, session_id, file_session_id, first_parent_uuid, first_ts_ms, has_resume_marker, "
      "resume_target, source_version, in_log_session_ids_json, explicit_targets_json "
      "FROM session_continuity_evidence WHERE {} ORDER BY +locator",
      condition);
  std::vector<ContinuityEvidence> records;
  for (auto& [evidence, session_ids_json, targets_json] : TRY(store.all<EvidenceRow>(query, values))) {
    if (auto ids = json::parse_as<std::vector<std::string>>(session_ids_json))
      evidence.in_log_session_ids = std::move(*ids);
    read_explicit_targets(json::parse_or_absent(targets_json), evidence);
    records.push_back(std::move(evidence));
  }
  return records;
}

std::string evidence_upsert_sql() {
  MergeRules rules("session_continuity_evidence");
  rules.replace({"session_id", "file_session_id", "first_parent_uuid", "first_ts_ms", "in_log_session_ids_json"})
      .replace({"has_resume_marker", "resume_target", "explicit_targets_json", "source_version", "origin_session_id"})
      .replace({"pending_reason", "updated_ms"});
  return fmt::format(
      "INSERT INTO session_continuity_evidence (source, locator, session_id, file_session_id, first_parent_uuid, "
      "first_ts_ms, in_log_session_ids_json, has_resume_marker, resume_target, explicit_targets_json, source_version, "
      "origin_session_id, pending_reason, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'unreconciled', ?) "
      "ON CONFLICT(source, locator) DO UPDATE SET {}",
      rules.assignments());
}

/// Reopens the resolved evidence of the transcripts that claim one of the origins or descend from one of the sessions.
Result<void> mark_continuity_scope_unreconciled(sql::Connection& store, std::string_view source,
                                                const ChangedContinuity& changed) {
  TRY(store.execute(
      "UPDATE session_continuity_evidence INDEXED BY idx_session_continuity_origin SET pending_reason = 'unreconciled' "
      "WHERE source = ?1 AND origin_session_id IN (SELECT value FROM json_each(?2)) AND pending_reason IS NULL",
      source, changed.origins_json));
  const auto dependants = TRY(store.all<std::string>(
      "SELECT evidence_locator FROM session_relationships INDEXED BY idx_session_relationships_parent "
      "WHERE source = ?1 AND parent_session_id IN (SELECT value FROM json_each(?2)) "
      "AND relationship IN ('continuation', 'fork', 'resume') AND evidence_locator IS NOT NULL",
      source, changed.sessions_json));
  for (const auto& locator : dependants) {
    TRY(
        store.execute("UPDATE session_continuity_evidence SET pending_reason = 'unreconciled' "
                      "WHERE source = ?1 AND locator = ?2 AND pending_reason IS NULL",
                      source, locator));
  }
  return {};
}

}  // namespace

ChangedContinuity::ChangedContinuity(const std::optional<ContinuitySessionRef>& before,
                                     const std::optional<ContinuitySessionRef>& after) {
  std::set<std::string> origins, sessions;
  for (const auto& side : {before, after}) {
    if (!side) continue;
    sessions.insert(side->session_id);
    if (side->origin_session_id) origins.insert(*side->origin_session_id);
  }
  origins_json = json::to_text(origins);
  sessions_json = json::to_text(sessions);
}

Result<void> record_continuity_evidence(sql::Connection& store, std::string_view source, std::string_view path,
                                        const std::optional<ContinuityEvidence>& evidence) {
  if (evidence) return upsert_continuity_evidence(store, *evidence);
  return delete_continuity_evidence(store, source, utf8_lossy(path));
}

Result<void> upsert_continuity_evidence(sql::Connection& store, const ContinuityEvidence& evidence) {
  static const std::string SQL = evidence_upsert_sql();
  const auto before = TRY(continuity_evidence_session(store, evidence.source, evidence.locator));
  const ContinuitySessionRef after{evidence.session_id, owned(evidence.origin_session_id())};
  TRY(store.execute(SQL, evidence.source, evidence.locator, evidence.session_id, evidence.file_session_id,
                    evidence.first_parent_uuid, evidence.first_ts_ms, json::to_text(evidence.in_log_session_ids),
                    evidence.has_resume_marker, evidence.resume_target, explicit_targets_json(evidence),
                    evidence.source_version, after.origin_session_id, current_time_ms()));
  return mark_continuity_scope_unreconciled(store, evidence.source, {before, after});
}

Result<void> delete_continuity_evidence(sql::Connection& store, std::string_view source, std::string_view locator) {
  const auto before = TRY(continuity_evidence_session(store, source, locator));
  TRY(delete_stale_continuity_edges(store, source, locator, {}));
  TRY(store.execute("DELETE FROM session_continuity_evidence WHERE source = ? AND locator = ?", source, locator));
  return mark_continuity_scope_unreconciled(store, source, {before, std::nullopt});
}

Result<std::optional<ContinuitySessionRef>> continuity_evidence_session(sql::Connection& store, std::string_view source,
                                                                        std::string_view locator) {
  return store.find<ContinuitySessionRef>(
      "SELECT session_id, origin_session_id FROM session_continuity_evidence WHERE source = ? AND locator = ?", source,
      locator);
}

Result<std::vector<ContinuityEvidence>> load_continuity_evidence(sql::Connection& store, std::string_view source) {
  return select_evidence(store, "source = ? AND pending_reason IS NOT NULL", {source});
}

Result<std::vector<ContinuityEvidence>> load_continuity_evidence_by_origin(sql::Connection& store,
                                                                           std::string_view source,
                                                                           std::string_view origin) {
  return select_evidence(store, "source = ? AND origin_session_id = ?", {source, origin});
}

Result<std::optional<ContinuityEvidence>> pending_continuity_evidence_at(sql::Connection& store,
                                                                         std::string_view source,
                                                                         std::string_view locator) {
  auto found =
      TRY(select_evidence(store, "source = ? AND locator = ? AND pending_reason IS NOT NULL", {source, locator}));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

Result<void> delete_stale_continuity_edges(sql::Connection& store, std::string_view source, std::string_view locator,
                                           std::span<const EdgeKey> kept) {
  const auto edges = TRY(store.all<EdgeKey>(
      "SELECT parent_session_id, relationship_uid FROM session_relationships "
      "INDEXED BY idx_session_relationships_locator "
      "WHERE source = ? AND evidence_locator = ? AND relationship IN ('continuation', 'fork', 'resume')",
      source, locator));
  const std::set<EdgeKey> wanted(kept.begin(), kept.end());
  for (const auto& edge : edges) {
    if (wanted.contains(edge)) continue;
    TRY(store.execute(
        "DELETE FROM session_relationships WHERE source = ? AND parent_session_id = ? AND relationship_uid = ?", source,
        edge.first, edge.second));
  }
  return {};
}

}  // namespace zarvick
