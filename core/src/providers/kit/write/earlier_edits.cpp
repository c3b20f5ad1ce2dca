#include "providers/kit/write/earlier_edits.h"

#include <string>
#include <vector>

#include "ingest/presence.h"
#include "ingest/sync_state.h"
#include "observations/observation.h"
#include "source_evidence/record_snapshot.h"
#include "sql/atomically.h"

namespace zarvick::kit {
namespace {

/// For each source, the version tag with which its sweep last dropped such edits.
constexpr std::string_view DROPPED_AT = "plugin_earlier_edits_dropped";

/// The file edits that some observation of the session holds as evidence, by tool use.
Result<RowKeys> edits_held_as_evidence(sql::Connection& store, SessionKey session) {
  RowKeys held;
  for (const SourceObservation& observation : TRY(list_session_observations(store, session))) {
    for (const HeldRecord& item : TRY(load_record_snapshot(store, observation.key)).records) {
      if (item.kind != EvidenceKind::FileEdit) continue;
      const auto record = TRY(item.record());
      if (const auto id = record.payload["tool_use_id"].string()) held.emplace(*id);
    }
  }
  return held;
}

Result<void> drop_unheld_edits(SweepContext& context, std::string_view source) {
  const auto sessions = TRY(context.store.all<std::string>(
      "SELECT DISTINCT session_id FROM file_edits WHERE source = ?1 AND location <> 'remote' ORDER BY session_id",
      source));
  for (const auto& id : sessions) {
    const SessionKey session{source, id};
    // Evidence that cannot be read may hold any of them.
    const auto held = edits_held_as_evidence(context.store, session);
    if (!held) continue;
    if (TRY(drop_local_rows_except(context.store, FILE_EDITS_TABLE, session, *held)) > 0) {
      // It may rightly have shrunk.
      context.problems.sessions.insert({std::string(source), id});
    }
  }
  return {};
}

}  // namespace

Result<void> drop_earlier_readers_edits(SweepContext& context, std::string_view source, std::string_view version_tag) {
  if (context.state[DROPPED_AT][source].string() == version_tag) return {};
  TRY(sql::atomically(context.store, [&] { return drop_unheld_edits(context, source); }));
  context.state.entries(DROPPED_AT).set(source, version_tag);
  return {};
}

}  // namespace zarvick::kit
