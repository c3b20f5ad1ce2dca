#pragma once

// A session is located by its rollout's path or, while only the databases hold all of it, as
// "sqlite:{state database}#{thread id}". Either can go out of date.

#include <optional>
#include <string>

#include "providers/codex/sqlite/pair.h"

namespace zarvick::codex {

struct SqliteLocator {
  std::string_view state_path;
  std::string_view thread_id;
};

std::string format_sqlite_locator(std::string_view state_path, std::string_view thread_id);
std::optional<SqliteLocator> parse_sqlite_locator(std::string_view text);

/// What stands now for a thread that was located at `rollout_path`: its SQLite locator, or its complete rollout.
/// Absent when the databases have nothing to say about that file.
Result<std::optional<std::string>> refresh_codex_sqlite_locator(const CodexSqlitePair& pair, std::string_view thread_id,
                                                                std::string_view rollout_path);

/// The thread's rollout, if that has become complete.
Result<std::optional<std::string>> check_codex_sqlite_locator(const ProviderRoots& roots, SqliteLocator locator);

}  // namespace zarvick::codex
