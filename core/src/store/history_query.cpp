/*
 * Turns a `HistoryQuery` into SQL conditions for either table that a search merges, so that one
 * cursor can page through both. The caller's statement needs a WHERE condition already, since each
 * fragment begins with " AND". Values are bound along with their "?", which keeps arguments in the
 * order of the text. Validation is a separate call that has to come first: the cursor filter would
 * take an unknown `match_source` for history.
 */
#include "store/history_query.h"

#include "base/text.h"

namespace zarvick {
namespace {

/// A row whose session has no presence at all, or that has no session, counts as local.
void push_scope_filter(sql::Query& select, DiscoveryScope scope, std::string_view alias) {
  // Left without its closing parenthesis, so that each use below can narrow it by location.
  const std::string presence = fmt::format(
      "SELECT 1 FROM session_presences p WHERE p.source = {0}.source AND p.session_id = {0}.session_id", alias);
  if (scope == DiscoveryScope::Remote) {
    select.add(fmt::format(" AND EXISTS ({} AND p.location = 'remote')", presence));
  } else if (scope == DiscoveryScope::Local) {
    // A session with both a local and a remote presence passes under either scope; one whose
    // presences are all remote fails here.
    select.add(fmt::format(" AND ({0}.session_id IS NULL OR EXISTS ({1} AND p.location = 'local') OR NOT EXISTS ({1}))",
                           alias, presence));
  }
}

std::string tag_filter(std::string_view alias) {
  return fmt::format(
      " AND EXISTS (SELECT 1 FROM session_tags st JOIN tags t ON t.id = st.tag_id"
      " WHERE st.source = {0}.source AND st.session_id = {0}.session_id AND t.name = ?)",
      alias);
}

/// After a history row, the event of the same time and id is still to come.
bool includes_cursor_position(const HistoryCursor& cursor, const FilteredTable& table) {
  return table.source == MatchSource::SessionEvent && cursor.match_source != name_of(MatchSource::SessionEvent);
}

}  // namespace

Result<void> validate_history_query(const HistoryQuery& query) {
  // Equal bounds pass: both are inclusive, so they select that one millisecond.
  if (query.since_ms && query.until_ms && *query.since_ms > *query.until_ms) {
    return fail("since_ms ({}) must not be later than until_ms ({})", *query.since_ms, *query.until_ms);
  }
  if (query.after && query.after->match_source && !parse_name<MatchSource>(*query.after->match_source)) {
    return fail("cursor match_source must be history or session_event (got {})", *query.after->match_source);
  }
  return {};
}

std::string collapse_whitespace(std::string_view tag) { return to_lower(join(split_words(tag), " ")); }

std::optional<std::string> project_pattern(const HistoryQuery& query) {
  return query.project.transform([](const std::string& project) { return fmt::format("%{}%", project); });
}

void push_time_range_filter(sql::Query& select, const HistoryQuery& query, const FilteredTable& table) {
  select.add_if(fmt::format(" AND {} < ?", table.time_column), query.before_ms);
  select.add_if(fmt::format(" AND {} >= ?", table.time_column), query.since_ms);
  select.add_if(fmt::format(" AND {} <= ?", table.time_column), query.until_ms);
  if (const auto& cursor = query.after) {
    // After history row (100, 7), history goes on with "<" while events use "<=", so event (100,
    // 7) is not skipped. After that event both use "<", and neither row comes twice.
    const std::string_view comparison = includes_cursor_position(*cursor, table) ? "<=" : "<";
    select.add(fmt::format(" AND ({}, {}.id) {} (?, ?)", table.time_column, table.alias, comparison),
               cursor->timestamp_ms, cursor->id);
  }
}

void push_history_filters(sql::Query& select, const HistoryQuery& query, const FilteredTable& table) {
  push_scope_filter(select, query.scope, table.alias);
  select.add_if(fmt::format(" AND {}.source = ?", table.alias), query.source);
  select.add_if(fmt::format(" AND {}.project LIKE ?", table.alias), project_pattern(query));
  // Compared with "=", so the tag must first take the form in which names are stored.
  select.add_if(tag_filter(table.alias), query.tag.transform(collapse_whitespace));
  push_time_range_filter(select, query, table);
}

}  // namespace zarvick
