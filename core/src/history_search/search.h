#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "history_search/hit.h"
#include "sql/connection.h"
#include "store/history_query.h"
#include "store/page.h"

// Full-text search over the prompt history and the session events at once.

namespace zarvick {

enum class SearchRole {
  All,
  User,       ///< The prompt history and the user's events.
  Assistant,  ///< The assistant's events.
  Prompt,     ///< The prompt history.
};
ENUM_NAMES(SearchRole, "all", "user", "assistant", "prompt")

Result<SearchRole> parse_search_role(std::string_view name);

struct SearchRequest {
  /// See `build_fts_match`. Without terms, every row that passes the filters is a hit.
  std::vector<std::string_view> terms;
  bool raw = false;
  SearchRole role = SearchRole::All;
  HistoryQuery query;
};

/// The hits by time descending, then id descending, then prompts before events. A prompt that is both a history row
/// and an event is found once, as the history row.
Result<std::vector<SearchHit>> search_history(sql::Connection& store, const SearchRequest& request);
/// The same with a cursor.
Result<Page<SearchHit>> search_history_page(sql::Connection& store, SearchRequest request);

}  // namespace zarvick
