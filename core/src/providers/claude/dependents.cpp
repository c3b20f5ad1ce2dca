#include "providers/claude/dependents.h"

#include <algorithm>

#include "base/number.h"
#include "store/feed_head.h"

namespace zarvick::claude {
namespace {

/// The sessions whose rows were written or deleted after the revision ?1. Every row written has a later revision, and
/// every row deleted leaves a tombstone that has one; each table is read from its index of revisions, which a sync
/// after a few writes finds a few entries of. The index is named, since statistics that make the source look rare (an
/// older analysis, or one source among many) would have the rows found by their source instead, which are all of them.
constexpr std::string_view WRITTEN_SESSIONS =
    "SELECT session_id FROM sessions INDEXED BY idx_sessions_revision WHERE revision > ?1 AND source = 'claude' "
    "UNION SELECT session_id FROM session_events INDEXED BY idx_session_events_revision "
    "WHERE revision > ?1 AND source = 'claude' "
    "UNION SELECT session_id FROM session_markers INDEXED BY idx_session_markers_revision "
    "WHERE revision > ?1 AND source = 'claude' "
    "UNION SELECT parent_session_id FROM session_relationships INDEXED BY idx_session_relationships_revision "
    "WHERE revision > ?1 AND source = 'claude' "
    "UNION SELECT child_session_id FROM session_relationships INDEXED BY idx_session_relationships_revision "
    "WHERE revision > ?1 AND source = 'claude' AND child_session_id IS NOT NULL "
    "UNION SELECT session_id FROM evidence_tombstones INDEXED BY idx_evidence_tombstones_kind_revision "
    "WHERE kind IN ('session', 'session_event', 'session_marker', 'relationship') AND revision > ?1 "
    "AND source = 'claude'";

/// The transcripts whose decisions rest on the session ?1: the one it stands for, and those that hold its edges.
constexpr std::string_view TIED_TRANSCRIPTS =
    "SELECT raw_path FROM sessions WHERE source = 'claude' AND session_id = ?1 AND raw_path IS NOT NULL "
    "UNION SELECT evidence_locator FROM session_relationships WHERE source = 'claude' AND parent_session_id = ?1 "
    "AND evidence_locator IS NOT NULL "
    "UNION SELECT evidence_locator FROM session_relationships WHERE source = 'claude' AND child_session_id = ?1 "
    "AND evidence_locator IS NOT NULL";

}  // namespace

Result<DependentTranscripts> DependentTranscripts::begin(sql::Connection& store) {
  return DependentTranscripts(TRY(read_change_feed_head(store)).revision);
}

Result<std::vector<std::string>> DependentTranscripts::take(sql::Connection& store,
                                                            const std::set<std::string, std::less<>>& decided) {
  const uint64_t head = TRY(read_change_feed_head(store)).revision;
  std::vector<std::string> locators = std::exchange(noted_, {});
  if (head > since_) {
    for (const std::string& session_id :
         TRY(store.all<std::string>(WRITTEN_SESSIONS, saturating_cast<int64_t>(since_)))) {
      std::ranges::move(TRY(store.all<std::string>(TIED_TRANSCRIPTS, session_id)), std::back_inserter(locators));
    }
  }
  since_ = head;
  std::erase_if(locators, [&](const std::string& locator) { return decided.contains(locator); });
  std::ranges::sort(locators);
  locators.erase(std::unique(locators.begin(), locators.end()), locators.end());
  return locators;
}

}  // namespace zarvick::claude
