#pragma once

// A state directory has a directory for each agent. Its sessions lie in either or both of two stores:
//
//     agents/{id}/agent/openclaw-agent.sqlite     the agent database, with its archives in agents/{id}/sessions/cold
//     agents/{id}/sessions/*.jsonl                legacy transcripts, indexed by the sessions.json beside them
//
// An "agent file" is such a database, transcript or index.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"
#include "transcript/walk.h"

namespace zarvick::openclaw {

inline constexpr std::string_view DATABASE_NAME = "openclaw-agent.sqlite";

/// The agents' directories, sorted. A missing root has none; an entry that leads out of the roots is an error.
Result<Paths> enumerate_agents(const ProviderRoots& roots);
/// Absent when the agent has no database.
Result<std::optional<std::string>> agent_database_path(std::string_view agent_directory);
Result<Paths> list_agent_databases(const ProviderRoots& roots);
std::string legacy_session_dir(std::string_view agent_directory);
std::string session_index_path(std::string_view session_dir);
/// The legacy directories that exist.
Result<Paths> list_legacy_session_dirs(const ProviderRoots& roots);

/// The id of the agent that owns the file.
Result<std::string> check_agent_dir_name(std::string_view agent_file);
/// What the ids of the agent's sessions begin with: its own id, after a digest of its root unless that is the default.
Result<std::string> root_label(const ProviderRoots& roots, std::string_view agent_file);

/// Any other locator is that of a legacy transcript.
bool is_database_locator(std::string_view locator);
/// Checks that the database and its sidecars lie inside the roots, and answers the agent's id.
Result<std::string> check_database_locator(const ProviderRoots& roots, std::string_view database);

}  // namespace zarvick::openclaw
