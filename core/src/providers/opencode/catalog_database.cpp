#include "providers/opencode/catalog_database.h"

#include <algorithm>

#include "base/text.h"
#include "providers/opencode/catalog_queries.h"
#include "providers/opencode/descriptor.h"
#include "sql/foreign.h"
#include "sql/select_list.h"

namespace zarvick::opencode {
namespace {

constexpr std::string_view NAME = "OpenCode";
constexpr int64_t LATER_PAGE_ROWS = 256;

constexpr std::string_view FIND_NEWEST_FIRST_INDEX = R"(
  SELECT 1 FROM pragma_index_list('session') i, pragma_index_xinfo(i.name) a, pragma_index_xinfo(i.name) b
  WHERE a.key AND a.seqno = 0 AND a.name = 'time_updated' AND a."desc"
    AND b.key AND b.seqno = 1 AND b.name = 'id' AND NOT b."desc")";

}  // namespace

CatalogDatabase::CatalogDatabase(std::string_view path, kit::HeldDatabase held, Schema schema)
    : path_(utf8_lossy(path)), held_(std::move(held)), schema_(std::move(schema)) {}

Result<CatalogDatabase> CatalogDatabase::open(std::string_view path, ProviderCounters& counters) {
  Schema schema;
  const auto probe = [&](sql::Connection& connection) -> Result<void> {
    schema = TRY(Schema::probe(connection));
    return {};
  };
  auto held = TRY(kit::hold_database(NAME, path, counters, probe));
  return CatalogDatabase(path, std::move(held), std::move(schema));
}

Result<Candidates> CatalogDatabase::list(std::optional<size_t> limit, std::span<CatalogDatabase> earlier,
                                         ProviderCounters& counters) {
  listed_.clear();
  Candidates candidates;
  if (!schema_.has_sessions()) return candidates;
  const auto bound = TRY(kit::sql_limit(NAME, limit));
  for (const Row& row : TRY(bound ? read_first_rows(*bound, earlier, counters) : read_all_rows(earlier, counters))) {
    candidates.push_back(
        {.activity_ms = row.last_activity_ms(),
         .locator = row.id,
         .stamp = fmt::format("{}:{}:{}", held_.stamp, row.time_created.value_or(0), row.time_updated.value_or(0)),
         .session_id_hint = row.id,
         .source = std::string(SOURCE)});
    listed_.insert_or_assign(row.id, row);
  }
  TRY(sql::confirm_unchanged(held_.connection));
  return candidates;
}

/// Sorts by time only where an index does that for nothing.
Result<std::string> CatalogDatabase::listing_query() {
  const bool by_time = TRY(held_.connection.has_row(FIND_NEWEST_FIRST_INDEX));
  return fmt::format("SELECT id, {} FROM session WHERE id IS NOT NULL AND id <> '' ORDER BY {}",
                     sql::select_list(schema_.session, {"directory", "time_created", "time_updated"}),
                     by_time ? "time_updated DESC, id ASC" : "id ASC");
}

Result<std::vector<CatalogDatabase::Row>> CatalogDatabase::read_all_rows(std::span<CatalogDatabase> earlier,
                                                                         ProviderCounters& counters) {
  const std::string query = TRY(listing_query());
  ++counters.provider_queries;
  auto rows = TRY(held_.connection.all<Row>(query));
  counters.records_inspected += rows.size();
  std::erase_if(rows, [&](const Row& row) { return any_has_listed(earlier, row.id); });
  return rows;
}

Result<std::vector<CatalogDatabase::Row>> CatalogDatabase::read_first_rows(int64_t limit,
                                                                           std::span<CatalogDatabase> earlier,
                                                                           ProviderCounters& counters) {
  const std::string query = TRY(listing_query()) + " LIMIT ? OFFSET ?";
  std::vector<Row> taken;
  for (int64_t offset = 0; std::ssize(taken) < limit;) {
    const int64_t page_size = offset == 0 ? limit : std::max(limit, LATER_PAGE_ROWS);
    ++counters.provider_queries;
    auto page = TRY(held_.connection.all<Row>(query, page_size, offset));
    counters.records_inspected += page.size();
    for (auto row = page.begin(); row != page.end() && std::ssize(taken) < limit; ++row) {
      if (!TRY(any_holds(earlier, row->id, counters))) taken.push_back(std::move(*row));
    }
    if (std::ssize(page) < page_size) break;
    offset += page_size;
  }
  return taken;
}

bool CatalogDatabase::any_has_listed(std::span<CatalogDatabase> databases, std::string_view session_id) {
  return std::ranges::any_of(databases, [&](const auto& database) { return database.has_listed(session_id); });
}

/// A limited listing may have stopped short of the session, so the databases themselves are asked as well.
Result<bool> CatalogDatabase::any_holds(std::span<CatalogDatabase> databases, std::string_view session_id,
                                        ProviderCounters& counters) {
  if (any_has_listed(databases, session_id)) return true;
  for (auto& database : databases) {
    ++counters.provider_queries;
    if (database.schema_.has_sessions() && TRY(has_session(database.held_.connection, session_id))) return true;
  }
  return false;
}

Result<CatalogSession> CatalogDatabase::read_shallow(const std::string& session_id, ProviderCounters& counters) {
  const Row& row = listed_.at(session_id);
  CatalogSession session{.source = std::string(SOURCE),
                         .session_id = session_id,
                         .cwd = row.directory,
                         .first_activity_ms = row.time_created,
                         .last_activity_ms = row.last_activity_ms(),
                         .raw_path = path_};
  const CatalogQueries queries{held_.connection, schema_, counters};
  session.first_prompt = TRY(queries.first_prompt(session_id));
  session.title = TRY(queries.title(session_id));
  push_distinct_trimmed(session.models, TRY(queries.model(session_id)));
  TRY(sql::confirm_unchanged(held_.connection));
  return session;
}

}  // namespace zarvick::opencode
