/*
 * Lists what OpenClaw agents have to import, in two ways: discovery yields conversations and
 * legacy transcripts with an activity time and a stamp, while inventory yields the files behind
 * them. For each agent, discovery goes through the database first and then through the legacy
 * transcripts, leaving out those whose session the database already holds. Candidates from all
 * agents gather in one list, which is checked against the limit and cut to the newest only at the
 * end.
 */
#include <algorithm>
#include <iterator>

#include "base/cancellation.h"
#include "base/text.h"
#include "providers/kit/database/database_files.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/cold.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/legacy.h"
#include "providers/openclaw/plugin.h"
#include "providers/openclaw/windows.h"
#include "sql/foreign.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view TOO_MANY = "OpenClaw discovery exceeds safety limit";

// An agent without a database adds nothing, which is not an error.
Result<void> add_conversations(const ProviderRoots& roots, std::string_view agent, Candidates& candidates) {
  const auto path = TRY(agent_database_path(agent));
  if (!path) return {};
  auto database = TRY(AgentDatabase::open(roots, *path));
  const auto conversations =
      TRY(sql::confirmed(database.connection, [&] { return list_conversations(database, TOO_MANY); }));
  for (const auto& conversation : conversations) {
    // All conversations of a database share its path as locator, so only the id hint and the stamp
    // tell their candidates apart.
    candidates.push_back({.activity_ms = conversation_latest(conversation),
                          .locator = utf8_lossy(*path),
                          .stamp = conversation_stamp(conversation),
                          .session_id_hint = conversation.id,
                          .source = std::string(SOURCE)});
  }
  return {};
}

Result<void> add_transcripts(const ProviderRoots& roots, std::string_view agent, Candidates& candidates) {
  const auto directory = legacy_session_dir(agent);
  if (!is_directory(directory)) return {};
  auto taken = TRY(list_agent_sessions(roots, agent));
  const auto index = TRY(LegacySessionIndex::read(roots, directory));
  const auto label = TRY(root_label(roots, session_index_path(directory)));
  for (const auto& path : TRY(list_session_transcripts(roots, directory))) {
    const auto native_id = read_header_id(roots, path);
    // The set starts with the sessions in the database and grows with each transcript taken. If
    // the database holds a, and the files hold a, b and b, only the first b is added. A file whose
    // header gives no id cannot be compared, so it is added without a hint.
    if (native_id && !taken.insert(*native_id).second) continue;
    auto observed = TRY(legacy_transcript_stamp(path, index.entry_of(path)));
    candidates.push_back({.activity_ms = observed.activity_ms,
                          .locator = utf8_lossy(path),
                          .stamp = std::move(observed.stamp),
                          .session_id_hint = native_id ? std::optional(label + ':' + *native_id) : std::nullopt,
                          .source = std::string(SOURCE)});
  }
  return {};
}

/// Adds those of the files that exist. All belong to the same agent as `agent_file`.
Result<void> add_inventory(const ProviderRoots& roots, std::string_view agent_file, std::span<const std::string> files,
                           Candidates& inventory) {
  const auto label = TRY(root_label(roots, agent_file));
  std::ranges::move(TRY(kit::inventory_in_roots(DESCRIPTOR, roots, label, files)), std::back_inserter(inventory));
  return {};
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  Candidates candidates;
  for (const auto& agent : TRY(enumerate_agents(context.roots))) {
    TRY(check_sweep_cancelled());
    TRY(add_conversations(context.roots, agent, candidates));
    TRY(add_transcripts(context.roots, agent, candidates));
  }
  // The limit holds for the sum over all agents, and is checked before the list is shortened, so a
  // small `limit` does not avoid the failure.
  if (candidates.size() > kit::MAX_DATABASE_SESSIONS) return fail("{}", TOO_MANY);
  return kit::newest_candidates(std::move(candidates), limit);
}

Result<Candidates> Plugin::inventory_candidates(const ProviderContext& context) {
  const auto& roots = context.roots;
  Candidates inventory;
  for (const auto& database : TRY(list_agent_databases(roots))) {
    TRY(add_inventory(roots, database, kit::stamped_paths(database), inventory));
    TRY(add_inventory(roots, database, TRY(list_cold_archives(roots, database)), inventory));
  }
  for (const auto& directory : TRY(list_legacy_session_dirs(roots))) {
    auto files = TRY(list_session_transcripts(roots, directory));
    // The index goes last because `files.back()` below is the file that gives the label;
    // add_transcripts derives its label from the same path.
    files.push_back(session_index_path(directory));
    TRY(add_inventory(roots, files.back(), files, inventory));
  }
  return inventory;
}

}  // namespace zarvick::openclaw
