#include "discover/catalog.h"

#include "base/text.h"

namespace zarvick {
namespace {

/// A statement that grows by one condition at a time, together with its arguments.
struct Query {
  std::string text;
  sql::Arguments arguments;

  template <class... Args>
  void where(std::string_view condition, const Args&... args) {
    text.append(" AND ").append(condition);
    (arguments.emplace_back(args), ...);
  }
};

void restrict_to_scope(Query& query, DiscoveryScope scope) {
  constexpr std::string_view PRESENCES =
      "SELECT 1 FROM session_presences p WHERE p.source = sessions.source AND p.session_id = sessions.session_id";
  if (scope == DiscoveryScope::Local) {
    query.where(fmt::format("(EXISTS ({0} AND p.location = 'local') OR NOT EXISTS ({0}))", PRESENCES));
  } else if (scope == DiscoveryScope::Remote) {
    query.where(fmt::format("EXISTS ({} AND p.location = 'remote')", PRESENCES));
  }
}

void restrict_to_sources(Query& query, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  query.where(fmt::format("source IN ({})", join(std::vector<std::string_view>(sources.size(), "?"), ", ")));
  query.arguments.insert(query.arguments.end(), sources.begin(), sources.end());
}

void start_after(Query& query, const CatalogCursor& after) {
  if (after.last_activity_ms) {
    query.where(
        "(last_activity_ms IS NULL OR last_activity_ms < ? "
        "OR (last_activity_ms = ? AND (source > ? OR (source = ? AND session_id > ?))))",
        after.last_activity_ms, after.last_activity_ms, after.source, after.source, after.session_id);
  } else {
    query.where("last_activity_ms IS NULL AND (source > ? OR (source = ? AND session_id > ?))", after.source,
                after.source, after.session_id);
  }
}

Query catalog_query(const CatalogRequest& request) {
  Query query{.text = fmt::format("SELECT {} FROM sessions WHERE 1 = 1", CATALOG_COLUMNS)};
  restrict_to_scope(query, request.scope);
  restrict_to_sources(query, request.sources);
  if (request.project_key) query.where("project_key = ?", request.project_key);
  if (request.after) {
    start_after(query, *request.after);
  } else if (request.before_ms) {
    query.where("last_activity_ms < ?", request.before_ms);
  }
  query.text += " ORDER BY last_activity_ms DESC, source ASC, session_id ASC LIMIT ?";
  query.arguments.emplace_back(request.limit);
  return query;
}

}  // namespace

Result<CatalogPage> list_session_catalog_rows(sql::Connection& store, const CatalogRequest& request) {
  const Query query = catalog_query(request);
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
