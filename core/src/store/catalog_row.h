/*
 * Defines a session's catalog entry and the select list that reads it back from the store. A query
 * puts `CATALOG_COLUMNS` in its SELECT, and `catalog_session_from_row` matches the columns by
 * position, so a change to the list must be made in that reader too. The last column is computed
 * from `session_presences`, so a query needs that table as well as `sessions`.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick {

/// One session's entry in the catalog: what a shallow read finds, and what a stored row reads back as.
struct CatalogSession {
  // Together with `session_id`, what `reload_catalog_row` looks a row up by.
  std::string source;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<int64_t> first_activity_ms;
  std::optional<int64_t> last_activity_ms;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_assistant_text;
  std::optional<std::string> title;
  std::optional<std::string> session_kind;
  std::optional<std::string> agent_name;
  // Read from the JSON in `models_json`; NULL and text that does not parse both give an empty
  // list.
  std::vector<std::string> models;
  std::optional<std::string> originator;
  std::optional<std::string> agent_version;
  std::optional<std::string> repo_url;
  std::optional<std::string> initial_commit;
  std::vector<std::string> workspace_roots;
  std::optional<std::string> project_key;
  std::optional<std::string> project_key_method;
  std::optional<std::string> raw_path;
  std::optional<std::string> source_stamp;
  // Holds for an entry that is not read from a row; a stored NULL becomes "full" instead.
  std::string discovery_state = "shallow";
  // Worked out by the select list, with "local" before "remote" when the session has both
  // presences. A presence at another location adds nothing, and without either the list is empty.
  std::vector<std::string> locations;
  // Set by the row reader itself; no column holds it.
  bool from_cache = false;

  // Follows the members, not `CATALOG_COLUMNS`: `title` is ninth here and twentieth there.
  RECORD_FIELDS(source, session_id, cwd, git_branch, first_activity_ms, last_activity_ms, first_prompt,
                last_assistant_text, title, session_kind, agent_name, models, originator, agent_version, repo_url,
                initial_commit, workspace_roots, project_key, project_key_method, raw_path, source_stamp,
                discovery_state, locations, from_cache)
};

/// The select list of every catalog read, over the table `sessions` under its own name.
inline constexpr std::string_view CATALOG_COLUMNS =
    "source, session_id, cwd, git_branch, first_activity_ms, last_activity_ms, first_prompt, last_assistant_text, "
    "models_json, originator, agent_version, repo_url, initial_commit, workspace_roots_json, raw_path, source_stamp, "
    "discovery_state, project_key, project_key_method, title, session_kind, agent_name, "
    "CASE WHEN EXISTS (SELECT 1 FROM session_presences p WHERE p.source = sessions.source "
    "AND p.session_id = sessions.session_id AND p.location = 'local') "
    "AND EXISTS (SELECT 1 FROM session_presences p WHERE p.source = sessions.source "
    "AND p.session_id = sessions.session_id AND p.location = 'remote') THEN '[\"local\",\"remote\"]' "
    "WHEN EXISTS (SELECT 1 FROM session_presences p WHERE p.source = sessions.source "
    "AND p.session_id = sessions.session_id AND p.location = 'remote') THEN '[\"remote\"]' "
    "WHEN EXISTS (SELECT 1 FROM session_presences p WHERE p.source = sessions.source "
    "AND p.session_id = sessions.session_id AND p.location = 'local') THEN '[\"local\"]' ELSE '[]' END";

/// Reads a row that has `CATALOG_COLUMNS` from `first_column` on.
Result<CatalogSession> catalog_session_from_row(const sql::Statement& row, int first_column = 0);

/// The session's stored row, if it has one.
Result<std::optional<CatalogSession>> reload_catalog_row(sql::Connection& store, SessionKey session);

}  // namespace zarvick
