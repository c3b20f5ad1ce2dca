#include "providers/claude/read_decision.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "providers/claude/cursor_state.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "providers/claude/subagent_meta.h"
#include "transcript/cursor_store.h"

namespace zarvick::claude {
namespace {

/// Whether the session whose transcript this is has events or markers.
constexpr EvidenceQuestion SESSION_EVIDENCE{
    .all_keys_sql =
        "SELECT DISTINCT s.raw_path FROM sessions s WHERE s.source = 'claude' AND s.raw_path IS NOT NULL "
        "AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = s.source AND e.session_id = s.session_id) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = s.source AND m.session_id = s.session_id))",
    .one_key_sql =
        "SELECT EXISTS(SELECT 1 FROM sessions s WHERE s.source = 'claude' AND s.raw_path = ?1 "
        "AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = s.source AND e.session_id = s.session_id) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = s.source AND m.session_id = s.session_id)))",
    .key_sessions_sql =
        "SELECT raw_path, source, session_id FROM sessions WHERE source = 'claude' AND raw_path IS NOT NULL",
};

/// The same for the session that an edge found in the transcript leads to, else starts from.
constexpr EvidenceQuestion RELATIONSHIP_EVIDENCE{
    .all_keys_sql =
        "SELECT DISTINCT r.evidence_locator FROM session_relationships r WHERE r.source = 'claude' "
        "AND r.evidence_locator IS NOT NULL AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = r.source "
        "AND e.session_id = COALESCE(r.child_session_id, r.parent_session_id)) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = r.source "
        "AND m.session_id = COALESCE(r.child_session_id, r.parent_session_id)))",
    .one_key_sql =
        "SELECT EXISTS(SELECT 1 FROM session_relationships r WHERE r.source = 'claude' "
        "AND r.evidence_locator = ?1 AND (EXISTS (SELECT 1 FROM session_events e WHERE e.source = r.source "
        "AND e.session_id = COALESCE(r.child_session_id, r.parent_session_id)) "
        "OR EXISTS (SELECT 1 FROM session_markers m WHERE m.source = r.source "
        "AND m.session_id = COALESCE(r.child_session_id, r.parent_session_id))))",
};

/// A file that holds a message back is never current: it must be read once it has settled.
std::optional<TranscriptFileCursor> scan_cursor_of(std::string_view parser_state) {
  const auto state = json::parse_as<ClaudeCursorState>(parser_state);
  return state && state->scan && state->in_progress.empty() ? state->scan->file : std::nullopt;
}

}  // namespace

Result<std::optional<bool>> StoredContinuity::is_stored(std::string_view locator) {
  // What is listed inside a transaction could be rolled back without a trace in the version.
  if (!listing_tried_ && !store_.in_transaction()) TRY(list());
  if (!listed_at_) return std::nullopt;
  const std::span<const Listed> listed = listed_;
  const Listed* found =
      find_first_sorted(listed, locator, next_, [&](const Listed& row) { return texts_.view(row.first); });
  if (found) next_ = static_cast<size_t>(found - listed.data()) + 1;
  if (*listed_at_ == TRY(store_.content_version())) return found != nullptr;
  if (found && known_ && TRY(known_(SessionKey(SOURCE, texts_.view(found->second))))) return true;
  return std::nullopt;
}

/// The version is read first, so that a commit during the listing makes the listing stale.
Result<void> StoredContinuity::list() {
  listing_tried_ = true;
  const sql::ContentVersion version = TRY(store_.content_version());
  auto rows = TRY(store_.query(
      "SELECT locator, session_id FROM session_continuity_evidence WHERE source = 'claude' ORDER BY locator"));
  // Taken as stored, unchecked: a locator is looked up only by valid text, and its session is only handed back.
  while (TRY(rows.next())) listed_.emplace_back(texts_.add(rows.stored_bytes(0)), texts_.add(rows.stored_bytes(1)));
  listed_at_ = version;
  return {};
}

/// Whether the transcript and its sidecar, if it has or had one, are as their cursors saw them.
Result<bool> ReadPlanner::sidecars_unchanged(std::string_view path) {
  if (!TRY(transcripts_.is_current(path, scan_cursor_of, true))) return false;
  if (!directory_may_hold_sidecar(path) && !TRY(sidecars_.has_any())) return true;
  assign_meta_sidecar_path(sidecar_path_, path);
  if (!has_sidecar(sidecar_path_) && !TRY(sidecars_.has_cursor(sidecar_path_))) return true;
  return sidecars_.is_current(sidecar_path_, scan_cursor_of, true);
}

/// Almost no transcript has a sidecar, and the listing of its directory that this sync took tells so without a look
/// of its own: a sidecar made since changes the next sync's fingerprint, which reads it. One that is listed is looked
/// at, since only that tells a file from a directory of the name.
bool ReadPlanner::has_sidecar(const std::string& sidecar_path) {
  const TextView directory = parent_path(sidecar_path);
  const TextView name = file_name(sidecar_path);
  if (!directory || !name) return is_regular_file(sidecar_path);
  recall_listing(*directory);
  if (listing_ &&
      !std::ranges::binary_search(listing_->entries, *name, std::ranges::less{},
                                  [](const ListedEntry& entry) -> std::string_view { return entry.name; })) {
    return false;
  }
  return is_regular_file(sidecar_path);
}

/// False when the listing of the transcript's directory names no sidecar at all, which spares building the name of its
/// own. A sidecar's name is the transcript's stem with its extension.
bool ReadPlanner::directory_may_hold_sidecar(std::string_view path) {
  const TextView directory = parent_path(path);
  if (!directory || !file_stem(path)) return true;
  recall_listing(*directory);
  return !listing_ || listing_names_sidecars_;
}

/// A directory's transcripts come one after the other, so the last listing is kept.
void ReadPlanner::recall_listing(std::string_view directory) {
  if (listing_ && listed_directory_ == directory) return;
  listed_directory_ = directory;
  listing_ = recall_directory_listing(directory).value_or(nullptr);
  listing_names_sidecars_ = listing_ && std::ranges::any_of(listing_->entries, [](const ListedEntry& entry) {
                              return entry.name.ends_with(SIDECAR_SUFFIX);
                            });
}

/// Only what an older version stored can lack a part of the evidence, which only the store can tell.
Result<bool> ReadPlanner::lacks_continuity(std::string_view path, std::string_view locator) {
  if (!upgrades_.continuity_may_be_outdated()) {
    if (const auto stored = TRY(continuity_.is_stored(locator))) return !*stored;
  }
  return upgrades_.need_continuity(store_, path);
}

ReadPlanner::ReadPlanner(SweepContext& context, const std::string& root)
    : store_(context.store),
      scope_(context.scope),
      known_(context.evidence_is_known),
      many_files_(paths_under_probe_roots(context.path_filter, {&root, 1})),
      upgrades_(context.state),
      session_evidence_(store_, SESSION_EVIDENCE, many_files_, remembered_vouching()),
      subagent_evidence_(store_, RELATIONSHIP_EVIDENCE, many_files_),
      transcripts_(store_, SOURCE, many_files_),
      sidecars_(store_, META_CURSOR_SOURCE, many_files_),
      continuity_(store_, remembered_vouching(), many_files_) {}

/// The sweep's answers, through the memo of the last one.
KnownEvidence ReadPlanner::remembered_vouching() {
  if (!known_) return {};
  return [this](SessionKey session) { return vouches_for(session); };
}

/// The locator is the path as text, which a path of valid UTF-8 already is.
std::string_view ReadPlanner::locator_of(std::string_view path) {
  if (is_valid_utf8(path)) return path;
  lossy_locator_ = utf8_lossy(path);
  return lossy_locator_;
}

/// A session's evidence changes only with a write, and a write of this connection moves its count of changes; what
/// another connection commits in between could as well have come after the answer.
Result<bool> ReadPlanner::vouches_for(SessionKey session) {
  const uint64_t changes = store_.total_changes();
  if (vouched_.at_changes == changes && session.source == SOURCE && vouched_.session_id == session.session_id) {
    return vouched_.vouched;
  }
  const bool vouched = TRY(known_(session));
  if (session.source == SOURCE) {
    vouched_.session_id.assign(session.session_id);
    vouched_.at_changes = changes;
    vouched_.vouched = vouched;
  }
  return vouched;
}

Result<ReadDecision> ReadPlanner::decide(std::string_view path) {
  const std::string_view locator = locator_of(path);
  const bool has_session_evidence = TRY(session_evidence_.has_evidence(locator));
  if (!has_session_evidence && !TRY(subagent_evidence_.has_evidence(locator))) return ReadDecision::Restart;
  if (TRY(is_to_be_repaired(locator)) || TRY(upgrades_.need_reread(store_, path))) return ReadDecision::Restart;
  if (!TRY(sidecars_unchanged(path))) return ReadDecision::Resume;
  const bool lacks = has_session_evidence && TRY(lacks_continuity(path, locator));
  return lacks ? ReadDecision::ContinuityOnly : ReadDecision::Skip;
}

Result<bool> ReadPlanner::is_to_be_repaired(std::string_view locator) {
  if (scope_.all || scope_.sessions.empty()) return scope_.all;
  return std::ranges::any_of(TRY(store_.all<std::string>(TRANSCRIPT_SESSIONS, locator)), [&](const std::string& id) {
    return session_in_sweep_scope(scope_, {SOURCE, id});
  });
}

}  // namespace zarvick::claude
