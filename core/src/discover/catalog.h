#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "sql/connection.h"
#include "store/catalog_row.h"

// The catalog is ordered by last activity, latest first and sessions without any last, then by source and session id.

namespace zarvick {

inline constexpr int64_t DEFAULT_CATALOG_LIMIT = 50;

/// A position in the catalog: the ordering key of a page's last session.
struct CatalogCursor {
  std::optional<int64_t> last_activity_ms;
  std::string source;
  std::string session_id;

  RECORD_FIELDS(last_activity_ms, source, session_id)
};

struct CatalogRequest {
  int64_t limit = DEFAULT_CATALOG_LIMIT;
  /// Only sessions last active before this time. Ignored when `after` is present.
  std::optional<int64_t> before_ms;
  std::optional<CatalogCursor> after;
  /// Empty for every source.
  std::vector<std::string> sources;
  std::optional<std::string> project_key;
  /// A session without any presence counts as local.
  DiscoveryScope scope = DiscoveryScope::Local;
};

struct CatalogPage {
  std::vector<CatalogSession> sessions;
  /// Present whenever the page is full, even if nothing follows it.
  std::optional<CatalogCursor> next_cursor;
};

Result<CatalogPage> list_session_catalog_rows(sql::Connection& store, const CatalogRequest& request);

}  // namespace zarvick
