#include "discover/catalog.h"

#include <utility>

#include "sql/query.h"

namespace zarvick {
namespace {

std::string in_scope(DiscoveryScope scope) {
  constexpr std::string_view PRESENCES =
      "SELECT 1 FROM session_presences p WHERE p.source = sessions.source AND p.session_id = sessions.session_id";
  if (scope == DiscoveryScope::All) return "1 = 1";
  if (scope == DiscoveryScope::Remote) return fmt::format("EXISTS ({} AND p.location = 'remote')", PRESENCES);
  return fmt::format("(EXISTS ({0} AND p.location = 'local') OR NOT EXISTS ({0}))", PRESENCES);
}

sql::Query of_sources(const std::vector<std::string>& sources) {
  if (sources.empty()) return {};
  sql::Query condition(" AND source IN (");
  std::string_view placeholder = "?";
  for (const auto& source : sources) condition.add(std::exchange(placeholder, ", ?"), source);
  return condition.add(")");
}

sql::Query after_cursor(const CatalogCursor& after) {
  const sql::Query later_key("(source > ? OR (source = ? AND session_id > ?))", after.source, after.source,
                             after.session_id);
  if (!after.last_activity_ms) return sql::Query(" AND last_activity_ms IS NULL AND ").add(later_key);
  return sql::Query(" AND (last_activity_ms IS NULL OR last_activity_ms < ?", after.last_activity_ms)
      .add(" OR (last_activity_ms = ? AND ", after.last_activity_ms)
      .add(later_key)
      .add("))");
}

sql::Query catalog_query(const CatalogRequest& request) {
  sql::Query query(fmt::format("SELECT {} FROM sessions WHERE {}", CATALOG_COLUMNS, in_scope(request.scope)));
  query.add(of_sources(request.sources)).add_if(" AND project_key = ?", request.project_key);
  // The filter holds on every page, or a paged listing would hold more than the same listing unpaged.
  query.add_if(" AND last_activity_ms < ?", request.before_ms);
  if (request.after) query.add(after_cursor(*request.after));
  return query.add(" ORDER BY last_activity_ms DESC, source ASC, session_id ASC LIMIT ?", request.limit);
}

}  // namespace

Result<CatalogPage> list_session_catalog_rows(sql::Connection& store, const CatalogRequest& request) {
  const sql::Query query = catalog_query(request);
  CatalogPage page;
  auto rows = TRY(store.query(query.text, query.arguments));
  while (TRY(rows.next())) page.sessions.push_back(TRY(catalog_session_from_row(rows)));

  if (request.limit >= 1 && std::ssize(page.sessions) >= request.limit) {
    const auto& last = page.sessions.back();
    page.next_cursor = CatalogCursor{last.last_activity_ms, last.source, last.session_id};
  }
  return page;
}

}  // namespace zarvick
