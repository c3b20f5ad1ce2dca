#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "discover/text_index.h"
#include "source/connector.h"
#include "sql/connection.h"

namespace zarvick {

/// Changes when another connection commits, but not with this connection's own writes.
Result<int64_t> read_data_version(sql::Connection& store);

/// The stamp under which discovery remembers having read the candidate.
std::string discovery_stamp(const DiscoveryCandidate& candidate);
/// Whether `stamp` is `discovery_stamp(candidate)`, without building that.
bool is_discovery_stamp_of(std::string_view stamp, const DiscoveryCandidate& candidate);

/// What the store remembers of one connector's candidates, for one run on one thread.
///
/// In bulk, each table is read once and then answered from memory. The answers stay exact: a commit by another
/// connection makes the tables be read again, and whatever this run has written is asked of the store.
class ObservedStamps {
 public:
  ObservedStamps(sql::Connection& store, const SourceConnector& connector, bool bulk);

  /// The session that the candidate's observation names, when that observation is available, was made at the
  /// candidate's present stamp, and its session has a catalog row.
  Result<std::optional<std::string>> unchanged_session(const DiscoveryCandidate& candidate);
  /// Whether `unchanged_session` would name one.
  Result<bool> is_unchanged(const DiscoveryCandidate& candidate);
  /// Call after writing the session's observation.
  void forget_observed_session(const std::string& session_id, const std::string& locator);

  /// Whether the locator was found to hold no session when it had this very stamp.
  Result<bool> skip_stamp_unchanged(const std::string& locator, std::string_view stamp);
  Result<void> record_discovery_skip(const std::string& locator, std::string_view stamp);
  Result<void> delete_discovery_skip(const std::string& locator);

  /// While the store can change only by this connection's writes, as within one of its transactions, its data version
  /// is this one and need not be read again. Reset it before the transaction ends.
  void hold_data_version(std::optional<int64_t> version) { held_version_ = version; }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  /// One observation as it was loaded.
  struct Observed {
    TextArena::Place session_id;
    std::optional<TextArena::Place> locator;
    std::optional<TextArena::Place> stamp;
    int64_t updated_ms = 0;
    bool has_catalog_row = false;
    /// Since the load, this run wrote an observation of the row's session.
    bool session_written = false;
    /// Since the load, this run wrote an observation at the locator that the row holds.
    bool locator_written = false;
  };

  struct Observations {
    int64_t data_version = 0;
    /// The texts of all rows, one after another, which costs one buffer instead of strings for each row.
    TextArena text;
    std::vector<Observed> rows;
    /// Each session's first row.
    TextIndex by_session;
    /// Each locator's holder.
    TextIndex by_locator;
    /// What this run wrote that no loaded row stands for; what a row stands for is marked in the row, so that a
    /// candidate's one look-up also tells whether the load still holds for it.
    TextSet written_sessions;
    TextSet written_locators;

    TextArena::Place keep(std::string_view value) { return text.add(value); }
    std::string_view view(TextArena::Place place) const { return text.view(place); }
    void index_rows();
    uint32_t find_session(std::string_view session_id) const;
    uint32_t find_holder(std::string_view locator) const;
    /// `row` is what `find_session` or `find_holder` gave for the key.
    bool wrote_session(uint32_t row, std::string_view session_id) const;
    bool wrote_locator(uint32_t holder, std::string_view locator) const;
    /// Whether the row was observed at the candidate's present stamp, and its session has a catalog row.
    bool has_stamp_of(uint32_t row, const DiscoveryCandidate& candidate) const;
    void note_written(std::string_view session_id, std::string_view locator);
  };

  struct Skips {
    int64_t data_version = 0;
    TextMap<std::string> stamp_by_locator;
    TextSet dirty_locators;
  };

  Result<int64_t> data_version();
  template <class Cache>
  Result<const Cache*> current(std::optional<Cache>& cache);
  Result<void> load(Observations& cache);
  Result<void> load(Skips& cache);

  /// The views are good until the next call.
  Result<std::optional<std::string_view>> unchanged_session_view(const DiscoveryCandidate& candidate);
  Result<std::optional<std::string_view>> unchanged_session_at(const DiscoveryCandidate& candidate,
                                                               const Observations* cache);
  Result<std::optional<std::string_view>> session_at(const std::string& locator, const Observations* cache);
  Result<bool> observed_with_stamp(std::string_view session_id, const DiscoveryCandidate& candidate,
                                   const Observations* cache);

  /// The connector's identity as ?1 to ?4, and then `more`.
  template <class... More>
  std::vector<sql::ValueView> keyed(const More&... more) const;

  sql::Connection& store_;
  const SourceConnector& connector_;
  bool bulk_;
  std::optional<int64_t> held_version_;
  std::optional<Observations> observations_;
  std::optional<Skips> skips_;
  /// The session that the store last named for a locator.
  std::string asked_session_;
};

}  // namespace zarvick
