/*
 * Tells whether a candidate still has the stamp under which it was last read or skipped, so that
 * it need not be read again. Each question first obtains a cache, which in bulk mode holds a whole
 * table as of one data version; without a cache the store is asked. This connection's own writes
 * do not change the data version, so they are marked in the cache, and marked keys are asked of
 * the store. The skip methods set their marks themselves, but a caller that writes an observation
 * has to report it.
 */
#include "discover/observed_stamps.h"

#include "base/time.h"

namespace zarvick {
namespace {

/// Raising it makes every candidate be read once more.
constexpr int STAMP_VERSION = 18;

/// An observation's time and session, to choose which of those at one locator holds it.
struct LocatorClaim {
  int64_t updated_ms = 0;
  std::string_view session_id;
};

/// Whether an observation is seen after another at the same locator: the later one, then the lesser id.
bool observed_later(const LocatorClaim& seen, const LocatorClaim& held) {
  // Must agree with the ORDER BY in `session_at`, or cache and store would name different holders.
  // At equal times, session "a" wins over "b".
  return seen.updated_ms > held.updated_ms || (seen.updated_ms == held.updated_ms && seen.session_id < held.session_id);
}

/// Spares hashing the key while the set is empty, as it is until the run writes.
template <class Set>
bool holds(const Set& set, std::string_view key) {
  return !set.empty() && set.contains(key);
}

}  // namespace

Result<int64_t> read_data_version(sql::Connection& store) { return store.one<int64_t>("PRAGMA data_version"); }

std::string discovery_stamp(const DiscoveryCandidate& candidate) {
  // A candidate stamp of "abc" gives "v18:abc".
  return fmt::format("v{}:{}", STAMP_VERSION, candidate.stamp);
}

bool is_discovery_stamp_of(std::string_view stamp, const DiscoveryCandidate& candidate) {
  static const std::string prefix = fmt::format("v{}:", STAMP_VERSION);
  // Comparing sizes first rules out most of the work for stamps of another length, and makes the
  // two parts cover the whole text: "v18:" and "abc" need exactly 7 characters.
  return stamp.size() == prefix.size() + candidate.stamp.size() && stamp.starts_with(prefix) &&
         stamp.substr(prefix.size()) == candidate.stamp;
}

ObservedStamps::ObservedStamps(sql::Connection& store, const SourceConnector& connector, bool bulk)
    : store_(store), connector_(connector), bulk_(bulk) {}

template <class... More>
std::vector<sql::ValueView> ObservedStamps::keyed(const More&... more) const {
  return {connector_.source_name(), connector_.location(), connector_.connector_id(), connector_.connector_instance(),
          more...};
}

Result<int64_t> ObservedStamps::data_version() {
  if (held_version_) return *held_version_;
  return read_data_version(store_);
}

/// The cache, loaded again if it is stale; null when the store must be asked.
template <class Cache>
Result<const Cache*> ObservedStamps::current(std::optional<Cache>& cache) {
  if (!bulk_) return nullptr;
  const int64_t version = TRY(data_version());
  if (cache && cache->data_version == version) return &*cache;

  // Dropped before loading, so that a failed load leaves no stale cache behind. The marks of this
  // run's writes go with it, since the new load reads those writes from the store.
  cache.reset();
  Cache loaded{.data_version = version};
  TRY(load(loaded));
  // Another connection committed during the load, so its queries may have seen different states.
  // With version 7 before and 8 after, the load is thrown away, this question goes to the store,
  // and the next one tries to load again.
  if (TRY(data_version()) != version) return nullptr;
  return &cache.emplace(std::move(loaded));
}

// --- Observations ---

/// Indexes each session's first row, and gives each locator the session observed last at it.
void ObservedStamps::Observations::index_rows() {
  by_session = TextIndex(rows.size());
  by_locator = TextIndex(rows.size());
  // The indexes hold row numbers, so they need these functions to get from a row to its text.
  const auto session_of = [&](uint32_t row) { return view(rows[row].session_id); };
  const auto locator_of = [&](uint32_t row) { return view(*rows[row].locator); };
  const auto claim_of = [&](uint32_t row) { return LocatorClaim{rows[row].updated_ms, session_of(row)}; };
  for (uint32_t row = 0; row < rows.size(); ++row) {
    uint32_t& first = by_session.slot(session_of(row), session_of);
    // Each session has one observation of a connector; a second row of it would change nothing.
    if (first != TextIndex::NONE) continue;
    first = row;
    // Such a row can be found by its session only. Keeping it out of `by_locator` is also what
    // makes the dereference in `locator_of` valid.
    if (!rows[row].locator) continue;
    uint32_t& holder = by_locator.slot(locator_of(row), locator_of);
    // The rows arrive in no set order. Of two at one locator with times 100 and 200, the second
    // becomes the holder whichever comes first.
    if (holder == TextIndex::NONE || observed_later(claim_of(row), claim_of(holder))) holder = row;
  }
}

uint32_t ObservedStamps::Observations::find_session(std::string_view session_id) const {
  return by_session.find(session_id, [&](uint32_t row) { return view(rows[row].session_id); });
}

uint32_t ObservedStamps::Observations::find_holder(std::string_view locator) const {
  return by_locator.find(locator, [&](uint32_t row) { return view(*rows[row].locator); });
}

bool ObservedStamps::Observations::wrote_session(uint32_t row, std::string_view session_id) const {
  return row != TextIndex::NONE ? rows[row].session_written : holds(written_sessions, session_id);
}

bool ObservedStamps::Observations::wrote_locator(uint32_t holder, std::string_view locator) const {
  return holder != TextIndex::NONE ? rows[holder].locator_written : holds(written_locators, locator);
}

// The row must exist, so callers rule out `NONE` first. The catalog row is required here just as
// the EXISTS clause requires it in `observed_with_stamp`.
bool ObservedStamps::Observations::has_stamp_of(uint32_t row, const DiscoveryCandidate& candidate) const {
  const Observed& observed = rows[row];
  return observed.has_catalog_row && observed.stamp && is_discovery_stamp_of(view(*observed.stamp), candidate);
}

// Session and locator are marked apart because a write can join the session of one row to the
// locator of another. With s1 loaded at A and s2 at B, writing s1 at B marks the session on s1's
// row and the locator on s2's row. A later question about A or B then finds a mark and goes to the
// store.
void ObservedStamps::Observations::note_written(std::string_view session_id, std::string_view locator) {
  if (const uint32_t row = find_session(session_id); row != TextIndex::NONE) {
    rows[row].session_written = true;
  } else {
    written_sessions.emplace(session_id);
  }
  if (const uint32_t holder = find_holder(locator); holder != TextIndex::NONE) {
    rows[holder].locator_written = true;
  } else {
    written_locators.emplace(locator);
  }
}

Result<void> ObservedStamps::load(Observations& cache) {
  // The session a locator names is chosen once all rows are in, which spares sorting them.
  auto rows =
      TRY(store_.query("SELECT session_id, raw_locator, source_stamp, updated_ms FROM session_observations "
                       "WHERE source = ?1 AND location = ?2 AND connector_id = ?3 AND connector_instance = ?4 "
                       "AND access_state = 'available'",
                       keyed()));
  while (TRY(rows.next())) {
    const auto session_id = TRY(rows.stored_text(0));
    const auto locator = TRY(rows.stored_text(1));
    const auto stamp = TRY(rows.stored_text(2));
    const auto updated_ms = TRY(rows.get<int64_t>(3));
    // Rows are found by their session, so one without an id is of no use.
    if (!session_id) continue;
    Observed& observed =
        cache.rows.emplace_back(Observed{.session_id = cache.keep(*session_id), .updated_ms = updated_ms});
    if (locator) observed.locator = cache.keep(*locator);
    if (stamp) observed.stamp = cache.keep(*stamp);
  }
  // Has to come before the catalog ids are read, since they find their rows through `by_session`.
  cache.index_rows();
  // The source's catalog ids, read once from their index, cost less than a lookup of each observation's.
  auto ids = TRY(store_.query("SELECT session_id FROM sessions WHERE source = ?1", connector_.source_name()));
  while (TRY(ids.next())) {
    const uint32_t found = cache.find_session(TRY(ids.stored_text(0)).value_or(""));
    // Catalog sessions that this connector has not observed find no row and are passed over.
    if (found != TextIndex::NONE) cache.rows[found].has_catalog_row = true;
  }
  return {};
}

/// Of several sessions at one locator, the one observed last: a file whose session id changed holds that one now.
Result<std::optional<std::string_view>> ObservedStamps::session_at(const std::string& locator,
                                                                   const Observations* cache) {
  const uint32_t holder = cache ? cache->find_holder(locator) : TextIndex::NONE;
  // Since the load, this run may have written at the locator, or moved the holder's session to another.
  if (!cache || cache->wrote_locator(holder, locator) ||
      (holder != TextIndex::NONE && cache->rows[holder].session_written)) {
    // The unary plus keeps SQLite from using an index for that term and does not alter the order.
    auto asked = TRY(store_.find<std::string>(
        "SELECT session_id FROM session_observations WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
        "AND connector_instance = ?4 AND raw_locator = ?5 AND access_state = 'available' "
        "ORDER BY updated_ms DESC, +session_id LIMIT 1",
        keyed(locator)));
    if (!asked) return std::nullopt;
    // Kept in a member because the returned view points into it; the next answer from the store
    // overwrites it.
    asked_session_ = std::move(*asked);
    return asked_session_;
  }
  if (holder == TextIndex::NONE) return std::nullopt;
  return cache->view(cache->rows[holder].session_id);
}

Result<bool> ObservedStamps::observed_with_stamp(std::string_view session_id, const DiscoveryCandidate& candidate,
                                                 const Observations* cache) {
  if (cache) {
    const uint32_t found = cache->find_session(session_id);
    // If the session was not written since the load, the cache's answer is final, and a missing
    // row means no. Otherwise the store is asked, even where no row was loaded.
    if (!cache->wrote_session(found, session_id))
      return found != TextIndex::NONE && cache->has_stamp_of(found, candidate);
  }
  const auto stamp = TRY(store_.find<std::optional<std::string>>(
      "SELECT source_stamp FROM session_observations WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
      "AND connector_instance = ?4 AND session_id = ?5 AND access_state = 'available' "
      "AND EXISTS (SELECT 1 FROM sessions s WHERE s.source = ?1 AND s.session_id = ?5)",
      keyed(session_id)));
  // The outer optional is empty when no row matches, the inner one when the row has no stamp.
  return stamp && *stamp && is_discovery_stamp_of(**stamp, candidate);
}

/// By the candidate's locator. Each session has one observation of a connector, so the row that holds the locator
/// is also its session's, and one look-up answers for both while the load holds for them.
Result<std::optional<std::string_view>> ObservedStamps::unchanged_session_at(const DiscoveryCandidate& candidate,
                                                                             const Observations* cache) {
  if (cache) {
    const uint32_t holder = cache->find_holder(candidate.locator);
    // Nothing was loaded at the locator and nothing written there since, so the store need not be
    // asked.
    if (holder == TextIndex::NONE && !cache->wrote_locator(holder, candidate.locator)) return std::nullopt;
    const Observed* observed = holder != TextIndex::NONE ? &cache->rows[holder] : nullptr;
    // Either mark spoils the short cut: a write at the locator may have given it another holder,
    // and a write of the session may have changed its stamp or moved it elsewhere.
    if (observed && !observed->locator_written && !observed->session_written) {
      if (!cache->has_stamp_of(holder, candidate)) return std::nullopt;
      return cache->view(observed->session_id);
    }
  }
  // Now the two questions are asked one by one, and each decides for itself between cache and
  // store. The second does not touch `asked_session_`, so the view from the first stays good.
  const auto session_id = TRY(session_at(candidate.locator, cache));
  if (!session_id || !TRY(observed_with_stamp(*session_id, candidate, cache))) return std::nullopt;
  return session_id;
}

Result<std::optional<std::string_view>> ObservedStamps::unchanged_session_view(const DiscoveryCandidate& candidate) {
  const Observations* cache = TRY(current(observations_));
  // Without a hint, only the locator can lead to a session.
  if (!candidate.session_id_hint) return unchanged_session_at(candidate, cache);
  const std::string_view session_id = *candidate.session_id_hint;
  // With a hint, the session and the stamp decide; the locator is not compared. The view returned
  // then points into the candidate.
  if (!TRY(observed_with_stamp(session_id, candidate, cache))) return std::nullopt;
  return session_id;
}

Result<std::optional<std::string>> ObservedStamps::unchanged_session(const DiscoveryCandidate& candidate) {
  // Copied, so that the answer outlives the cache and `asked_session_`.
  return TRY(unchanged_session_view(candidate)).transform([](std::string_view id) { return std::string(id); });
}

Result<bool> ObservedStamps::is_unchanged(const DiscoveryCandidate& candidate) {
  return TRY(unchanged_session_view(candidate)).has_value();
}

void ObservedStamps::forget_observed_session(const std::string& session_id, const std::string& locator) {
  // With no cache there is nothing to mark, as a later load will read the write itself.
  if (observations_) observations_->note_written(session_id, locator);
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
  // For a locator not written since the load, absence from the map is a final no, as is a
  // different stamp.
  if (cache && !holds(cache->dirty_locators, locator)) {
    const auto found = cache->stamp_by_locator.find(locator);
    return found != cache->stamp_by_locator.end() && found->second == stamp;
  }
  return store_.has_row(
      "SELECT 1 FROM observation_discovery_skips WHERE source = ?1 AND location = ?2 AND connector_id = ?3 "
      "AND connector_instance = ?4 AND locator = ?5 AND stamp = ?6",
      keyed(locator, stamp));
}

Result<void> ObservedStamps::record_discovery_skip(const std::string& locator, std::string_view stamp) {
  // Marked before the write. Should the write fail, the mark does no harm beyond sending later
  // questions about this locator to the store.
  if (skips_) skips_->dirty_locators.insert(locator);
  // The plain question marks take the values in order, so the four identity columns must stay in
  // front as `keyed` gives them. The stamp is stored as given, so `skip_stamp_unchanged` has to be
  // asked with the same form of it.
  return store_.execute(
      "INSERT INTO observation_discovery_skips "
      "(source, location, connector_id, connector_instance, locator, stamp, updated_ms) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (source, location, connector_id, connector_instance, locator) "
      "DO UPDATE SET stamp = excluded.stamp, updated_ms = excluded.updated_ms",
      keyed(locator, stamp, current_time_ms()));
}

Result<void> ObservedStamps::delete_discovery_skip(const std::string& locator) {
  // Without the mark, the cache would go on answering from the deleted row.
  if (skips_) skips_->dirty_locators.insert(locator);
  return store_.execute(
      "DELETE FROM observation_discovery_skips "
      "WHERE source = ?1 AND location = ?2 AND connector_id = ?3 AND connector_instance = ?4 AND locator = ?5",
      keyed(locator));
}

}  // namespace zarvick
