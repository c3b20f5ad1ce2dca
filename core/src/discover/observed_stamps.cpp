#include "discover/observed_stamps.h"

#include "base/time.h"

namespace zarvick {
namespace {

/// Raising it makes every candidate be read once more.
constexpr int STAMP_VERSION = 18;

/// Changes when another connection commits, but not with this connection's own writes.
Result<int64_t> read_data_version(sql::Connection& store) { return store.one<int64_t>("PRAGMA data_version"); }

/// Whether an observation is seen after another at the same locator: the later one, then the lesser id.
bool observed_later(int64_t updated_ms, const std::string& session_id, const ObservedStamps::LocatorHolder& held) {
  return updated_ms > held.updated_ms || (updated_ms == held.updated_ms && session_id < held.session_id);
}

}  // namespace

std::string discovery_stamp(const DiscoveryCandidate& candidate) {
  return fmt::format("v{}:{}", STAMP_VERSION, candidate.stamp);
}

ObservedStamps::ObservedStamps(sql::Connection& store, const SourceConnector& connector, bool bulk)
    : store_(store), connector_(connector), bulk_(bulk) {}

template <class... More>
std::vector<sql::ValueView> ObservedStamps::keyed(const More&... more) const {
  return {connector_.source_name(), connector_.location(), connector_.connector_id(), connector_.connector_instance(),
          more...};
}

/// The cache, loaded again if it is stale; null when the store must be asked.
template <class Cache>
Result<const Cache*> ObservedStamps::current(std::optional<Cache>& cache) {
  if (!bulk_) return nullptr;
  const int64_t version = TRY(read_data_version(store_));
  if (cache && cache->data_version == version) return &*cache;

  cache.reset();
  Cache loaded{.data_version = version};
  TRY(load(loaded));
  if (TRY(read_data_version(store_)) != version) return nullptr;
  return &cache.emplace(std::move(loaded));
}

// --- Observations ---

Result<void> ObservedStamps::load(Observations& cache) {
  // The session a locator names is chosen as the rows come, which spares sorting them.
  auto rows =
      TRY(store_.query("SELECT o.session_id, o.raw_locator, o.source_stamp, o.updated_ms, "
                       "EXISTS (SELECT 1 FROM sessions s WHERE s.source = o.source AND s.session_id = o.session_id) "
                       "FROM session_observations o WHERE o.source = ?1 AND o.location = ?2 AND o.connector_id = ?3 "
                       "AND o.connector_instance = ?4 AND o.access_state = 'available'",
                       keyed()));
  while (TRY(rows.next())) {
    auto [session_id, locator, stamp, updated_ms, has_catalog_row] =
        TRY(rows.read<std::string, std::optional<std::string>, std::optional<std::string>, int64_t, bool>());
    if (locator) {
      auto [held, fresh] =
          cache.session_by_locator.try_emplace(std::move(*locator), LocatorHolder{updated_ms, session_id});
      if (!fresh && observed_later(updated_ms, session_id, held->second)) held->second = {updated_ms, session_id};
    }
    if (has_catalog_row) cache.stamp_by_session.emplace(std::move(session_id), std::move(stamp));
  }
  return {};
}

/// Of several sessions at one locator, the one observed last: a file whose session id changed holds that one now.
Result<std::optional<std::string>> ObservedStamps::session_at(const std::string& locator, const Observations* cache) {
  if (!cache || cache->dirty_locators.contains(locator)) {
    return store_.find<std::string>(
        "SELECT session_id FROM session_observations WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
        "AND connector_instance = ?4 AND raw_locator = ?5 AND access_state = 'available' "
        "ORDER BY updated_ms DESC, +session_id LIMIT 1",
        keyed(locator));
  }
  const auto found = cache->session_by_locator.find(locator);
  if (found == cache->session_by_locator.end()) return std::nullopt;
  // Since the load, this run may have moved the session to another locator.
  if (cache->dirty_sessions.contains(found->second.session_id)) return session_at(locator, nullptr);
  return found->second.session_id;
}

Result<std::optional<ObservedStamp>> ObservedStamps::stamp_of(std::string session_id, const Observations* cache) {
  if (cache && !cache->dirty_sessions.contains(session_id)) {
    const auto found = cache->stamp_by_session.find(session_id);
    if (found == cache->stamp_by_session.end()) return std::nullopt;
    return ObservedStamp{std::move(session_id), found->second};
  }
  auto stamp = TRY(store_.find<std::optional<std::string>>(
      "SELECT source_stamp FROM session_observations WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
      "AND connector_instance = ?4 AND session_id = ?5 AND access_state = 'available' "
      "AND EXISTS (SELECT 1 FROM sessions s WHERE s.source = ?1 AND s.session_id = ?5)",
      keyed(session_id)));
  if (!stamp) return std::nullopt;
  return ObservedStamp{std::move(session_id), std::move(*stamp)};
}

Result<std::optional<ObservedStamp>> ObservedStamps::lookup_observation_stamp(const DiscoveryCandidate& candidate) {
  const Observations* cache = TRY(current(observations_));
  auto session_id = candidate.session_id_hint;
  if (!session_id) session_id = TRY(session_at(candidate.locator, cache));
  if (!session_id) return std::nullopt;
  return stamp_of(std::move(*session_id), cache);
}

void ObservedStamps::forget_observed_session(const std::string& session_id, const std::string& locator) {
  if (!observations_) return;
  observations_->dirty_sessions.insert(session_id);
  observations_->dirty_locators.insert(locator);
}

// --- Skips ---

Result<void> ObservedStamps::load(Skips& cache) {
  auto rows =
      TRY(store_.query("SELECT locator, stamp FROM observation_discovery_skips "
                       "WHERE source = ?1 AND location = ?2 AND connector_id = ?3 AND connector_instance = ?4",
                       keyed()));
  while (TRY(rows.next())) cache.stamp_by_locator.insert(TRY(rows.read<std::pair<std::string, std::string>>()));
  return {};
}

Result<bool> ObservedStamps::skip_stamp_unchanged(const std::string& locator, std::string_view stamp) {
  const Skips* cache = TRY(current(skips_));
  if (cache && !cache->dirty_locators.contains(locator)) {
    const auto found = cache->stamp_by_locator.find(locator);
    return found != cache->stamp_by_locator.end() && found->second == stamp;
  }
  return store_.has_row(
      "SELECT 1 FROM observation_discovery_skips WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
      "AND connector_instance = ?4 AND locator = ?5 AND stamp = ?6",
      keyed(locator, stamp));
}

Result<void> ObservedStamps::record_discovery_skip(const std::string& locator, std::string_view stamp) {
  if (skips_) skips_->dirty_locators.insert(locator);
  return store_.execute(
      "INSERT INTO observation_discovery_skips "
      "(source, location, connector_id, connector_instance, locator, stamp, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (source, location, connector_id, connector_instance, locator) "
      "DO UPDATE SET stamp = excluded.stamp, updated_ms = excluded.updated_ms",
      keyed(locator, stamp, current_time_ms()));
}

Result<void> ObservedStamps::delete_discovery_skip(const std::string& locator) {
  if (skips_) skips_->dirty_locators.insert(locator);
  return store_.execute(
      "DELETE FROM observation_discovery_skips "
      "WHERE source = ?1 AND location = ?2 AND connector_id = ?3 AND connector_instance = ?4 AND locator = ?5",
      keyed(locator));
}

}  // namespace zarvick
