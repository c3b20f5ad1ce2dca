#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/error.h"
#include "source/connector.h"
#include "sql/connection.h"

namespace zarvick {

/// The stamp under which discovery remembers having read the candidate.
std::string discovery_stamp(const DiscoveryCandidate& candidate);

/// What a candidate produced when it was last read.
struct ObservedStamp {
  std::string session_id;
  std::optional<std::string> stamp;
};

/// What the store remembers of one connector's candidates, for one run on one thread.
///
/// In bulk, each table is read once and then answered from memory. The answers stay exact: a commit by another
/// connection makes the tables be read again, and whatever this run has written is asked of the store.
class ObservedStamps {
 public:
  ObservedStamps(sql::Connection& store, const SourceConnector& connector, bool bulk);

  /// Absent unless the observation is available and its session has a catalog row.
  Result<std::optional<ObservedStamp>> lookup_observation_stamp(const DiscoveryCandidate& candidate);
  /// Call after writing the session's observation.
  void forget_observed_session(const std::string& session_id, const std::string& locator);

  /// Whether the locator was found to hold no session when it had this very stamp.
  Result<bool> skip_stamp_unchanged(const std::string& locator, std::string_view stamp);
  Result<void> record_discovery_skip(const std::string& locator, std::string_view stamp);
  Result<void> delete_discovery_skip(const std::string& locator);

  /// The session that a locator's observations name: of several, the one observed last.
  struct LocatorHolder {
    int64_t updated_ms = 0;
    std::string session_id;
  };

 private:
  using TextSet = std::unordered_set<std::string>;

  struct Observations {
    int64_t data_version = 0;
    std::unordered_map<std::string, std::optional<std::string>> stamp_by_session;
    std::unordered_map<std::string, LocatorHolder> session_by_locator;
    TextSet dirty_sessions;
    TextSet dirty_locators;
  };

  struct Skips {
    int64_t data_version = 0;
    std::unordered_map<std::string, std::string> stamp_by_locator;
    TextSet dirty_locators;
  };

  template <class Cache>
  Result<const Cache*> current(std::optional<Cache>& cache);
  Result<void> load(Observations& cache);
  Result<void> load(Skips& cache);

  Result<std::optional<std::string>> session_at(const std::string& locator, const Observations* cache);
  Result<std::optional<ObservedStamp>> stamp_of(std::string session_id, const Observations* cache);

  /// The connector's identity as ?1 to ?4, and then `more`.
  template <class... More>
  std::vector<sql::ValueView> keyed(const More&... more) const;

  sql::Connection& store_;
  const SourceConnector& connector_;
  bool bulk_;
  std::optional<Observations> observations_;
  std::optional<Skips> skips_;
};

}  // namespace zarvick
