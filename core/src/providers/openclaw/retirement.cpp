/*
 * Removes stored sessions whose source has vanished. `retire_vanished_files` goes through the
 * paths known to the store and acts on one only when its sweep step was complete, the filter
 * selects it and the file is proven gone. A vanished database loses all sessions read from it,
 * whereas a vanished transcript is first compared with its agent's database. The sets of database
 * sessions are cached for the length of one run.
 */
#include "providers/kit/write/retirement.h"

#include "base/cancellation.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/database/database_files.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_rows.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/legacy.h"
#include "providers/openclaw/normalize.h"
#include "providers/openclaw/sweep.h"
#include "sql/transaction.h"

namespace zarvick::openclaw {
namespace {

// Comparing with `substr` takes the label literally, where LIKE would read "_" and "%" in it as
// wildcards.
constexpr std::string_view MARKER_HELD_ELSEWHERE = R"(
  SELECT 1 FROM session_markers
  WHERE source = ?1 AND marker_uid = ?2 AND session_id <> ?3 AND substr(session_id, 1, length(?4)) = ?4)";

/// By agent directory, the sessions of its database; absent when that cannot be read.
using AgentSessionSets = std::map<std::string, std::optional<IdSet>, PathLess>;

Result<std::vector<std::string>> sessions_read_from(sql::Connection& store, std::string_view path) {
  return store.all<std::string>("SELECT session_id FROM sessions WHERE source = ?1 AND raw_path = ?2", SOURCE,
                                utf8_lossy(path));
}

bool is_agent_file_of(std::string_view root, std::string_view path) {
  // A path outside the root is reduced to no components and so matches neither pattern.
  const kit::RootedPath rooted{root, path_components(strip_path_prefix(path, root).value_or(""))};
  return rooted.matches({"agents", "*", "agent", DATABASE_NAME}) ||
         (rooted.matches({"agents", "*", "sessions", "*"}) && is_transcript_name(rooted.names.back()));
}

Result<bool> is_proven_gone(const ProviderRoots& roots, std::string_view path) {
  return kit::is_gone_from_its_root(roots, SOURCE, path, is_agent_file_of);
}

/// Null when the agent's database cannot be read, which is reported once.
Result<const IdSet*> agent_session_set(const SweepContext& context, std::string_view agent, AgentSessionSets& cache) {
  // The place is taken before the listing is tried, so a failure stays cached as absent and is
  // neither retried nor reported again. Pointers into the map stay valid as it grows.
  const auto [place, is_new] = cache.try_emplace(std::string(agent));
  if (is_new) {
    auto sessions = list_agent_sessions(context.roots, agent);
    if (!sessions) TRY(kit::report_failure(context.store, LABEL, utf8_lossy(agent), sessions.error()));
    place->second = ok(std::move(sessions));
  }
  return place->second ? &*place->second : nullptr;
}

/// Whether another session of the same agent holds the native session that this one was read from.
Result<bool> marker_taken_elsewhere(sql::Connection& store, std::string_view session_id, std::string_view native_id) {
  // For the session "main:abc" with the native id "abc" the label is "main:", so only other
  // sessions that begin with "main:" can hold the marker.
  const auto label = strip_suffix(session_id, native_id).value_or(session_id);
  return store.has_row(MARKER_HELD_ELSEWHERE, SOURCE, session_marker_uid(native_id), session_id, label);
}

/// A transcript that was moved into the agent's database keeps its session until a conversation has taken that over.
Result<void> retire_transcript(SweepContext& context, std::string_view path, AgentSessionSets& cache) {
  const auto agent = *ancestor_path(path, 2);
  const auto* in_database = TRY(agent_session_set(context, agent, cache));
  // Without the database nobody can tell whether the transcript was moved there, so its sessions
  // stay.
  if (!in_database) return {};
  const auto prefix = TRY(root_label(context.roots, path)) + ':';

  // An immediate transaction takes the write lock at once, so no other writer can change the
  // sessions between this reading and the withdrawals. The agent's database was listed before,
  // outside the lock.
  auto transaction = TRY(sql::Transaction::immediate(context.store));
  for (const auto& id : TRY(sessions_read_from(context.store, path))) {
    TRY(check_sweep_cancelled());
    const auto native_id = strip_prefix(id, prefix).value_or("");
    // Kept only while the database holds the native session and no other session has its marker;
    // otherwise it is withdrawn.
    if (in_database->contains(native_id) && !TRY(marker_taken_elsewhere(context.store, id, native_id))) continue;
    TRY(kit::withdraw_local_session(context.store, {SOURCE, id}));
  }
  return transaction.commit();
}

}  // namespace

Result<void> withdraw_vanished_sessions(sql::Connection& store, std::string_view path, const IdSet& kept) {
  auto vanished = TRY(sessions_read_from(store, path));
  // With an empty `kept`, as for a vanished database, every session of the path is retired.
  std::erase_if(vanished, [&](const std::string& id) { return kept.contains(id); });
  if (vanished.empty()) return {};
  TRY(check_sweep_cancelled());
  return kit::retire_sessions(store, SOURCE, vanished);
}

Result<void> retire_vanished_files(SweepContext& context, const SweepStep& databases, const SweepStep& legacy) {
  const auto paths = TRY(context.store.all<std::string>(
      "SELECT DISTINCT raw_path FROM sessions WHERE source = ?1 AND raw_path IS NOT NULL", SOURCE));
  AgentSessionSets cache;
  for (const auto& path : paths) {
    const bool is_database = file_name(path) == DATABASE_NAME;
    const auto& step = is_database ? databases : legacy;
    // After an incomplete step, a missing file is no evidence that its sessions should go.
    if (!step.is_complete || !kit::database_is_selected(context.path_filter, path)) continue;
    if (!TRY(is_proven_gone(context.roots, path))) continue;
    TRY(check_sweep_cancelled());
    TRY(is_database ? withdraw_vanished_sessions(context.store, path, {}) : retire_transcript(context, path, cache));
  }
  return {};
}

}  // namespace zarvick::openclaw
