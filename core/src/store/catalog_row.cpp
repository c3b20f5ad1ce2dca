/*
 * Turns stored rows of the catalog into `CatalogSession` values. The lookup of a single session
 * selects `CATALOG_COLUMNS` and hands its row to the row reader, which takes the columns by
 * position and then decodes those that hold JSON lists.
 */
#include "store/catalog_row.h"

#include <tuple>

#include "base/text.h"
#include "json/record.h"

namespace zarvick {
namespace {

/// Anything but a JSON array of strings reads as the empty list.
std::vector<std::string> text_list(TextView stored) {
  if (!stored) return {};
  return json::parse_as<std::vector<std::string>>(*stored).value_or(std::vector<std::string>());
}

/// Reads consecutive columns into the given variables.
template <class... Fields>
Result<void> read_columns(const sql::Statement& row, int first_column, Fields&... fields) {
  // The variables' own types make up the tuple that is read, so they must be passed in the order
  // of the columns.
  std::tie(fields...) = TRY(row.get<std::tuple<Fields...>>(first_column));
  return {};
}

}  // namespace

Result<CatalogSession> catalog_session_from_row(const sql::Statement& row, int first_column) {
  CatalogSession s{.from_cache = true};
  TextView models, workspace_roots, discovery_state, locations;
  // This is the order of `CATALOG_COLUMNS`, not of the struct's members: `title`, `session_kind`
  // and `agent_name` come after `project_key_method`.
  TRY(read_columns(row, first_column, s.source, s.session_id, s.cwd, s.git_branch, s.first_activity_ms,
                   s.last_activity_ms, s.first_prompt, s.last_assistant_text, models, s.originator, s.agent_version,
                   s.repo_url, s.initial_commit, workspace_roots, s.raw_path, s.source_stamp, discovery_state,
                   s.project_key, s.project_key_method, s.title, s.session_kind, s.agent_name, locations));
  s.models = text_list(models);
  s.workspace_roots = text_list(workspace_roots);
  // A NULL state reads as "full", although a new `CatalogSession` starts as "shallow".
  s.discovery_state = discovery_state.value_or("full");
  s.locations = text_list(locations);
  return s;
}

Result<std::optional<CatalogSession>> reload_catalog_row(sql::Connection& store, SessionKey session) {
  const auto select = fmt::format("SELECT {} FROM sessions WHERE source = ? AND session_id = ?", CATALOG_COLUMNS);
  auto rows = TRY(store.query(select, session.source, session.session_id));
  // A session without a row is an empty optional, not an error.
  if (!TRY(rows.next())) return std::nullopt;
  return TRY(catalog_session_from_row(rows));
}

}  // namespace zarvick
