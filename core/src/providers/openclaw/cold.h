#pragma once

// A cold archive is one window's rows as compressed JSON lines, in a file or in a blob of the agent database.

#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/openclaw/database.h"
#include "providers/openclaw/snapshot.h"
#include "transcript/walk.h"

namespace zarvick::openclaw {

/// Where the database's archive of this name belongs. Only a digest with the archives' extension is a name.
Result<std::string> cold_archive_path(std::string_view database, std::string_view name);
/// The archive files that the database has, sorted.
Result<Paths> list_cold_archives(const ProviderRoots& roots, std::string_view database);

/// The events in order, once the archive is found to be just what the database says it is.
Result<Events> read_cold_archive(AgentDatabase& database, std::string_view session_id, const ColdArchive& archive);

}  // namespace zarvick::openclaw
