#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/history_query.h"
#include "store/page.h"
#include "store/session_identity.h"

// Listing and counting the prompt history.

namespace zarvick {

struct HistoryRow {
  int64_t id = 0;
  std::string source;
  std::optional<std::string> session_id;
  std::optional<std::string> project;
  std::string prompt;
  int64_t timestamp_ms = 0;

  RECORD_FIELDS(id, source, session_id, project, prompt, timestamp_ms)
  HistoryCursor cursor() const { return {timestamp_ms, id}; }
};

/// The newest rows first, and the higher id first among equal times.
Result<std::vector<HistoryRow>> history_recent_page(sql::Connection& store, const HistoryQuery& query);
/// The same with a cursor.
Result<Page<HistoryRow>> load_recent_history_page(sql::Connection& store, HistoryQuery query);

/// Every row of the session, oldest first, wherever its evidence lives.
Result<std::vector<HistoryRow>> session_history(sql::Connection& store, std::string_view session_id, TextView source,
                                                TextView tag);

/// Where the session's evidence lives, local first.
Result<std::vector<Location>> list_session_locations(sql::Connection& store, SessionKey session);

struct SourceCount {
  std::string source;
  int64_t count = 0;

  RECORD_FIELDS(source, count)
};

struct ProjectCount {
  std::string project;
  int64_t count = 0;

  RECORD_FIELDS(project, count)
};

/// What makes a project: the session's project key where it has one, or always the row's own working directory.
enum class ProjectGrouping { ProjectKey, Cwd };
ENUM_NAMES(ProjectGrouping, "project_key", "cwd")

struct HistoryStats {
  DiscoveryScope scope = DiscoveryScope::Local;
  int64_t total = 0;
  /// By source id.
  std::vector<SourceCount> by_source;
  /// The ten largest, largest first.
  std::vector<ProjectCount> by_project;
  ProjectGrouping grouped_by = ProjectGrouping::ProjectKey;
  std::optional<int64_t> first_timestamp_ms;
  std::optional<int64_t> last_timestamp_ms;

  RECORD_FIELDS(scope, total, by_source, by_project, grouped_by, first_timestamp_ms, last_timestamp_ms)
};

Result<HistoryStats> history_stats(sql::Connection& store, TextView tag, DiscoveryScope scope,
                                   ProjectGrouping grouping);

}  // namespace zarvick
