#include "continuity/rules.h"

#include <algorithm>
#include <set>

#include "base/number.h"
#include "base/time.h"
#include "ingest/relationship_edge.h"
#include "ingest/session_rows.h"

namespace zarvick {
namespace {

/// What a rule concludes about a transcript.
struct Link {
  Relationship relationship;
  std::string_view parent;
  /// What in the transcript says so.
  std::string_view reference;
  TextView origin;
  /// Absent for the transcript's first time.
  std::optional<int64_t> spawned_at_ms;
};

template <class T>
const T* entry_for(const ContinuityEvidence::ByTarget<T>& entries, std::string_view target) {
  const auto found = entries.find(target);
  return found == entries.end() ? nullptr : &found->second;
}

std::optional<int64_t> time_named(const ContinuityEvidence::ByTarget<int64_t>& times, std::string_view target) {
  const int64_t* time = entry_for(times, target);
  return time ? std::optional(*time) : std::nullopt;
}

TextView resumed_session(const ContinuityEvidence& evidence) {
  return evidence.has_resume_marker ? evidence.other_session(evidence.resume_target) : std::nullopt;
}

bool names_a_parent(const ContinuityEvidence& evidence) {
  const auto is_other = [&](const std::string& target) { return evidence.other_session(target).has_value(); };
  return std::ranges::any_of(evidence.explicit_continuation_targets, is_other) ||
         std::ranges::any_of(evidence.explicit_fork_targets, is_other) ||
         evidence.other_session(evidence.explicit_source_session_id) || resumed_session(evidence);
}

/// Copies of one file count once.
size_t count_transcripts(const std::vector<ContinuityEvidence>& records) {
  std::set<std::string> identities;
  for (const auto& record : records) identities.insert(record.file_session_id.value_or(record.locator));
  return identities.size();
}

/// The rules for one transcript, from what it says outright to what can only be inferred.
class Reconciliation {
 public:
  Reconciliation(sql::Connection& store, const ContinuitySource& source, const ContinuityEvidence& evidence)
      : store_(store), source_(source), evidence_(evidence) {}

  Result<void> run() {
    TRY(continuity_rule_explicit());
    TRY(continuity_rule_resume());
    if (kept_.empty()) TRY(continuity_rule_parent_record());
    if (kept_.empty()) TRY(continuity_rule_source_session());
    TRY(continuity_rule_shared_origin());
    TRY(delete_stale_continuity_edges(store_, evidence_.source, evidence_.locator, kept_));
    const std::string reasons = join(pending_, "; ");
    return store_.execute(
        "UPDATE session_continuity_evidence SET pending_reason = ?, updated_ms = ? WHERE source = ? AND locator = ?",
        non_empty(reasons), current_time_ms(), evidence_.source, evidence_.locator);
  }

 private:
  Result<void> continuity_rule_explicit() {
    TRY(link_continued_sessions());
    return link_forked_sessions();
  }

  Result<void> link_continued_sessions() {
    for (const auto& target : evidence_.explicit_continuation_targets) {
      if (!evidence_.other_session(target)) continue;
      TRY(keep({.relationship = Relationship::Continuation,
                .parent = target,
                .reference = "continuedFromSessionId",
                .origin = explicit_source(),
                .spawned_at_ms = time_named(evidence_.explicit_continuation_ts_ms, target)}));
    }
    return {};
  }

  Result<void> link_forked_sessions() {
    for (const auto& target : evidence_.explicit_fork_targets) {
      if (!evidence_.other_session(target)) continue;
      const std::string* key = entry_for(evidence_.explicit_fork_refs, target);
      TRY(keep({.relationship = Relationship::Fork,
                .parent = target,
                .reference = key ? *key : std::string_view("forkSessionId"),
                .origin = explicit_source().value_or(target),
                .spawned_at_ms = time_named(evidence_.explicit_fork_ts_ms, target)}));
    }
    return {};
  }

  Result<void> continuity_rule_resume() {
    const TextView target = resumed_session(evidence_);
    if (!target) return {};
    return keep({.relationship = Relationship::Resume,
                 .parent = *target,
                 .reference = "resume-marker",
                 .origin = evidence_.other_session(explicit_source()).value_or(*target)});
  }

  /// A transcript whose first record answers a record of another session continues that session.
  Result<void> continuity_rule_parent_record() {
    const TextView record = non_empty(evidence_.first_parent_uuid);
    if (!record) return {};
    const auto holder = TRY(find_session_by_parent_record(*record));
    if (!holder) pending_.push_back(fmt::format("parent record {} is not indexed in any session yet", *record));
    if (!holder || *holder == evidence_.session_id) return {};
    return keep({.relationship = Relationship::Continuation,
                 .parent = *holder,
                 .reference = *record,
                 .origin = explicit_source()});
  }

  Result<void> continuity_rule_source_session() {
    const TextView parent = evidence_.other_session(explicit_source());
    if (!parent) return {};
    return keep(
        {.relationship = Relationship::Fork, .parent = *parent, .reference = "sourceSessionId", .origin = parent});
  }

  /// Several files whose records all carry one other session's id are forks of that session.
  Result<void> continuity_rule_shared_origin() {
    const TextView origin = evidence_.origin_session_id();
    if (!origin || !evidence_.explicit_fork_targets.empty() || evidence_.other_session(explicit_source())) return {};
    const auto siblings = TRY(load_continuity_evidence_by_origin(store_, evidence_.source, *origin));
    if (count_transcripts(siblings) >= 2) return link_siblings(siblings, *origin);
    if (kept_.empty()) {
      pending_.push_back(fmt::format("only one transcript claims origin {}; a fork needs a sibling", *origin));
    }
    return {};
  }

  Result<void> link_siblings(const std::vector<ContinuityEvidence>& siblings, std::string_view origin) {
    const Link fork{
        .relationship = Relationship::Fork, .parent = origin, .reference = "sharedSessionId", .origin = origin};
    for (const auto& sibling : siblings) {
      const bool is_this = sibling.locator == evidence_.locator;
      if ((is_this && !kept_.empty()) || TRY(is_linked_otherwise(sibling))) continue;
      const TextView child = sibling.session_id == origin ? std::nullopt : TextView(sibling.session_id);
      EdgeKey edge = TRY(write_continuity_edge(sibling, fork, child));
      if (is_this) kept_.push_back(std::move(edge));
    }
    return {};
  }

  Result<bool> is_linked_otherwise(const ContinuityEvidence& sibling) {
    if (names_a_parent(sibling)) return true;
    if (!sibling.first_parent_uuid) return false;
    const auto holder = TRY(find_session_by_parent_record(*sibling.first_parent_uuid));
    return holder && *holder != sibling.session_id;
  }

  /// A record is known by its events' message id or, where that is the provider's, by its first event's uid.
  Result<std::optional<std::string>> find_session_by_parent_record(std::string_view record) {
    const auto by_message =
        TRY(store_.find<std::string>("SELECT session_id FROM session_events INDEXED BY idx_session_events_message "
                                     "WHERE source = ?1 AND message_id = ?2 ORDER BY +session_id LIMIT 1",
                                     evidence_.source, record));
    const auto by_uid = TRY(store_.find<std::string>(
        fmt::format("SELECT session_id FROM session_events WHERE {} AND event_uid = ?2 || ':0' "
                    "ORDER BY +session_id LIMIT 1",
                    source_.record_uid_condition),
        evidence_.source, record));
    return min_present(by_message, by_uid);
  }

  Result<void> keep(const Link& link) {
    kept_.push_back(TRY(write_continuity_edge(evidence_, link, evidence_.session_id)));
    return {};
  }

  Result<EdgeKey> write_continuity_edge(const ContinuityEvidence& evidence, const Link& link, TextView child) {
    const auto uid = fmt::format("{}:{}", name_of(link.relationship),
                                 first_present(child, evidence.file_session_id).value_or(evidence.locator));
    const bool child_has_events = child && TRY(session_has_events(store_, {evidence.source, *child}));
    TRY(upsert_relationship_edge(store_, {.parent = {evidence.source, link.parent},
                                          .relationship = link.relationship,
                                          .evidence_kind = source_.evidence_kind,
                                          .child_session_id = child,
                                          .evidence_locator = evidence.locator,
                                          .evidence_ref = link.reference,
                                          .origin_session_id = link.origin,
                                          .relationship_uid = uid,
                                          .spawned_at_ms = first_present(link.spawned_at_ms, evidence.first_ts_ms),
                                          .child_has_events = child_has_events}));
    return EdgeKey(link.parent, uid);
  }

  TextView explicit_source() const { return evidence_.explicit_source_session_id; }

  sql::Connection& store_;
  const ContinuitySource& source_;
  const ContinuityEvidence& evidence_;
  std::vector<EdgeKey> kept_;
  std::vector<std::string> pending_;
};

}  // namespace

Result<void> reconcile_continuity_evidence(sql::Connection& store, const ContinuitySource& source,
                                           const ContinuityEvidence& evidence) {
  return Reconciliation(store, source, evidence).run();
}

}  // namespace zarvick
