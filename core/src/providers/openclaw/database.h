#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"
#include "sql/connection.h"

namespace zarvick::openclaw {

/// Which of its optional tables and columns an agent database has.
struct AgentSchemaProbe {
  int64_t schema_version = 0;
  /// The older schemas left all transcripts in legacy files.
  bool has_transcript_events = false;
  bool has_event_zstd = false;
  bool has_cold_archives = false;

  /// The table of cold archives, or an empty stand-in.
  std::string_view cold_archives_sql() const;
};

/// An agent database whose schema is understood, as it was when it was opened. It is only read, by one thread.
struct AgentDatabase {
  static Result<AgentDatabase> open(const ProviderRoots& roots, std::string_view path);

  const ProviderRoots& roots;
  std::string path;
  std::string agent_id;
  sql::Connection connection;
  AgentSchemaProbe probe;
};

using IdSet = std::set<std::string, std::less<>>;

/// The sessions whose transcript lies in the agent's database or its archives; none when the agent has no database.
Result<IdSet> list_agent_sessions(const ProviderRoots& roots, std::string_view agent_directory);

}  // namespace zarvick::openclaw
