#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/opencode/schema.h"
#include "source/connector.h"
#include "sql/connection.h"

namespace zarvick::opencode {

/// What the catalog asks about one session. Each answer is one row, and is absent where it would take a table scan.
struct CatalogQueries {
  sql::Connection& connection;
  const Schema& schema;
  ProviderCounters& counters;

  Result<std::optional<std::string>> title(std::string_view session_id) const;
  /// That of the earliest assistant message that names a provider or a model.
  Result<std::optional<std::string>> model(std::string_view session_id) const;
  Result<std::optional<std::string>> first_prompt(std::string_view session_id) const;
};

}  // namespace zarvick::opencode
