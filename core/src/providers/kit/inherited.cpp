/*
 * Finds the leading records that a fork copied from its parent and stores what stands for them.
 * `note` folds the records one by one, in order, into an `InheritedPart`. From the finished part,
 * `write_inherited_marker` keeps one session marker, and `record_inherited_continuity` keeps
 * evidence that names the parent. Both also clear earlier results when the part is empty.
 */
#include "providers/kit/inherited.h"

#include "continuity/evidence_store.h"
#include "continuity/rules.h"
#include "ingest/presence.h"
#include "json/write.h"

namespace zarvick::kit {
namespace {

constexpr std::string_view MARKER_KIND = "fork_replay_boundary";
constexpr std::string_view MARKER_SUBKIND = "copied_records";

json::Value marker_payload(const InheritedPart& part, std::string_view reference) {
  return json::Object{
      {"first_record", part.first_record},
      {"last_record", part.last_record},
      {"parent_session_id", part.parent_session_id},
      {"reference", reference},
      {"replayed_records", part.records},
  };
}

/// The fork's markers of its inherited part, but for `kept`.
Result<void> drop_other_markers(sql::Connection& store, SessionKey session, TextView kept) {
  // The kind and subkind are spelled out here and must stay equal to the constants that `row`
  // writes. IS NOT also compares with null: when `kept` is absent, each marker of this kind that
  // has a uid matches.
  TRY(drop_location_rows(store, "session_markers",
                         "source = ?1 AND session_id = ?2 AND kind = 'fork_replay_boundary' "
                         "AND subkind = 'copied_records' AND marker_uid IS NOT ?3",
                         {session.source, session.session_id, kept}));
  return {};
}

}  // namespace

bool InheritedPart::note(uint64_t position, TextView copied_from, bool is_own, TextView record_id,
                         std::optional<int64_t> ts_ms) {
  // The first record is remembered before it is known to be inherited, since a later record may
  // still pull it into the stretch.
  if (noted++ == 0) {
    first_record = owned(record_id);
    first_ts_ms = ts_ms;
  }
  if (closed) return false;
  // The first named parent is binding; a record that names another session does not extend the
  // stretch. Take positions 0 to 4, where 1 and 3 name P, 4 is the fork's own and the others name
  // nothing. After 1, `end` and `records` are 2; after 3 they are 4, so 2 is inherited too; 4
  // closes the stretch.
  const bool extends = copied_from && (!parent_session_id || *parent_session_id == *copied_from);
  if (!extends) {
    // `is_own` counts only for a record that does not extend the stretch: one that names the
    // parent is taken as copied even if it is also marked as own.
    if (is_own) {
      closed = true;
      own_ts_ms = ts_ms;
    }
    return false;
  }
  if (!parent_session_id) parent_session_id = std::string(*copied_from);
  end = position + 1;
  // Takes in the records passed since the last copied one, which named nothing or another session.
  records = noted;
  if (record_id) last_record = std::string(*record_id);
  if (ts_ms) last_ts_ms = ts_ms;
  return true;
}

SessionMarkerRow InheritedMarker::row(SessionKey session) const {
  return {.session = session,
          .marker_uid = uid,
          .ts_ms = ts_ms,
          .parent_id = parent_session_id,
          .kind = MARKER_KIND,
          .subkind = MARKER_SUBKIND,
          .payload_json = payload_json};
}

std::optional<InheritedMarker> inherited_marker(const InheritedPart& part, std::string_view reference) {
  if (part.is_empty()) return std::nullopt;
  // The uid follows from the first record's id, so "r1" gives "fork_replay:r1", and a reread with
  // the same first record arrives at the same marker. If that id changes, `drop_other_markers`
  // removes the marker under the old uid.
  return InheritedMarker{.uid = fmt::format("fork_replay:{}", part.first_record.value_or("")),
                         .payload_json = json::to_text(marker_payload(part, reference)),
                         .parent_session_id = *part.parent_session_id,
                         .ts_ms = part.first_ts_ms};
}

Result<void> write_inherited_marker(sql::Connection& store, SessionKey session, const InheritedPart& part,
                                    std::string_view reference) {
  const auto marker = inherited_marker(part, reference);
  if (marker) TRY(upsert_session_marker(store, marker->row(session)));
  return drop_other_markers(store, session, marker ? TextView(marker->uid) : std::nullopt);
}

void name_inherited_parent(ContinuityEvidence& evidence, const InheritedPart& part, std::string_view reference) {
  const TextView parent = evidence.other_session(part.parent_session_id);
  // When the reference is already present nothing more is added, so the target is not listed twice
  // and a fork time set earlier stays.
  if (!parent || !evidence.explicit_fork_refs.emplace(*parent, reference).second) return;
  evidence.explicit_fork_targets.emplace_back(*parent);
  if (const auto time = part.forked_at_ms()) evidence.explicit_fork_ts_ms[std::string(*parent)] = *time;
}

Result<void> record_inherited_continuity(sql::Connection& store, SessionKey session, std::string_view locator,
                                         const InheritedPart& part, std::string_view reference) {
  const ContinuitySource source{session.source, INHERITED_EVIDENCE_KIND};
  if (part.is_empty()) {
    // Sessions of one database share its path.
    const auto stored = TRY(continuity_evidence_session(store, session.source, locator));
    // Evidence under this locator may belong to another session, and then it must be left alone.
    if (!stored || stored->session_id != session.session_id) return {};
    return delete_continuity_evidence(store, session.source, locator);
  }
  ContinuityEvidence evidence{.source = std::string(session.source),
                              .locator = std::string(locator),
                              .session_id = std::string(session.session_id),
                              .first_ts_ms = part.first_ts_ms,
                              .in_log_session_ids = {std::string(session.session_id)}};
  // The parent has to be in the evidence before it is stored and reconciled, as both steps work
  // from this object.
  name_inherited_parent(evidence, part, reference);
  TRY(upsert_continuity_evidence(store, evidence));
  return reconcile_continuity_evidence(store, source, evidence);
}

}  // namespace zarvick::kit
