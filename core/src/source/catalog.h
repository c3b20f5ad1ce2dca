#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "store/catalog_row.h"

namespace zarvick {

/// A session's catalog row names one file, and a writer has met the session in another.
struct OwnerContest {
  SessionKey session;
  std::string_view stored_path;
  std::string_view candidate;
};

/// Where the catalog treats a source differently. Each may be null.
struct CatalogHooks {
  /// Whether the stored file gives way to the candidate although it still exists.
  Result<bool> (*stored_file_yields)(const OwnerContest& contest) = nullptr;
  /// Amends a discovered session that was just written, in the store and in `row` alike.
  Result<void> (*amend_discovered)(sql::Connection& store, CatalogSession& row) = nullptr;
  /// Links the source's sessions to each other once a discovery run has written them.
  Result<void> (*link_discovered)(sql::Connection& store) = nullptr;
  /// A title names the session rather than the file, so a file that does not own the row still gives it one it lacks.
  bool title_outlives_owner = false;
};

}  // namespace zarvick
