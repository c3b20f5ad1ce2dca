#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "providers/kit/database/held_database.h"
#include "providers/opencode/schema.h"
#include "source/connector.h"

namespace zarvick::opencode {

/// A database as a discovery holds it, from its listing to the last shallow read. For one thread at a time.
class CatalogDatabase {
 public:
  static Result<CatalogDatabase> open(std::string_view path, ProviderCounters& counters);

  /// A candidate for each session, or for the first `limit`, that none of the `earlier` databases holds. Those have
  /// been listed with the same limit.
  Result<Candidates> list(std::optional<size_t> limit, std::span<CatalogDatabase> earlier, ProviderCounters& counters);

  bool has_listed(std::string_view session_id) const { return listed_.contains(session_id); }

  /// For a session that has been listed. What no index leads to is left out.
  Result<CatalogSession> read_shallow(const std::string& session_id, ProviderCounters& counters);

 private:
  struct Row {
    std::string id;
    std::optional<std::string> directory;
    std::optional<int64_t> time_created;
    std::optional<int64_t> time_updated;
    RECORD_FIELDS(id, directory, time_created, time_updated)

    std::optional<int64_t> last_activity_ms() const { return time_updated ? time_updated : time_created; }
  };

  CatalogDatabase(std::string_view path, kit::HeldDatabase held, Schema schema);

  Result<std::string> listing_query();
  Result<std::vector<Row>> read_all_rows(std::span<CatalogDatabase> earlier, ProviderCounters& counters);
  Result<std::vector<Row>> read_first_rows(int64_t limit, std::span<CatalogDatabase> earlier,
                                           ProviderCounters& counters);
  static bool any_has_listed(std::span<CatalogDatabase> databases, std::string_view session_id);
  static Result<bool> any_holds(std::span<CatalogDatabase> databases, std::string_view session_id,
                                ProviderCounters& counters);

  std::string path_;
  kit::HeldDatabase held_;
  Schema schema_;
  std::map<std::string, Row, std::less<>> listed_;
};

}  // namespace zarvick::opencode
