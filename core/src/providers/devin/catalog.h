#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/record.h"
#include "base/text.h"
#include "providers/devin/database.h"
#include "source/connector.h"

namespace zarvick::devin {

/// The database as a discovery holds it, from its listing to the last shallow read. For one thread at a time.
class Catalog {
 public:
  static Result<Catalog> open(const Root& root, ProviderCounters& counters);

  /// The most recently active sessions first; none when the database lacks its tables.
  Result<Candidates> list(std::optional<size_t> limit, ProviderCounters& counters);

  /// Absent for a session that the last listing did not have.
  Result<std::optional<CatalogSession>> read_shallow(const std::string& session_id, ProviderCounters& counters);

 private:
  struct Row {
    std::string id;
    std::optional<std::string> working_directory;
    std::optional<std::string> workspace_dirs;
    std::optional<int64_t> created_at;
    std::optional<int64_t> last_activity_at;
    std::optional<std::string> model;
    std::optional<std::string> title;
    RECORD_FIELDS(id, working_directory, workspace_dirs, created_at, last_activity_at, model, title)

    std::optional<int64_t> activity_ms() const { return seconds_to_ms(first_present(last_activity_at, created_at)); }
  };

  Catalog(Database database, std::string raw_path, std::string stamp, bool has_tables);

  std::string listing_query() const;
  DiscoveryCandidate candidate_for(const Row& row);

  Database database_;
  std::string raw_path_;
  std::string stamp_;
  bool has_tables_;
  std::map<std::string, Row, std::less<>> listed_;
};

}  // namespace zarvick::devin
