#include "hydrate/locate.h"

#include <algorithm>

#include "source/hydrate.h"

namespace zarvick {
namespace {

constexpr std::string_view SELECT_LOCAL_PRESENCE = R"(
  SELECT iif(?3, s.raw_path, p.raw_locator), COALESCE(p.discovery_state, s.discovery_state) IS 'full',
         s.parser_version IS ?4
  FROM sessions s JOIN session_presences p ON p.source = s.source AND p.session_id = s.session_id
  WHERE s.source = ?1 AND s.session_id = ?2 AND p.location = 'local')";

/// The observations that were seeded from older stores name no connector.
bool is_by_known_local_connector(const SourceObservation& observation) {
  return observation.key.location == Location::Local && observation.key.connector_id != "legacy-unknown";
}

Result<std::optional<SourceObservation>> find_builtin_observation(sql::Connection& store, SessionKey session) {
  const auto observations = TRY(list_session_observations(store, session));
  const auto builtin = std::ranges::find(observations, builtin_observation_key(session), &SourceObservation::key);
  if (builtin != observations.end()) return *builtin;
  if (std::ranges::any_of(observations, is_by_known_local_connector))
    return fail("CONNECTOR_NOT_CONFIGURED: the builtin local adapter has not observed this session");
  return std::nullopt;
}

}  // namespace

Result<LocatedSession> locate_session_for_hydration(sql::Connection& store, SessionKey session, bool by_store_path) {
  const auto presence = TRY(store.find<std::tuple<std::optional<std::string>, bool, bool>>(
      SELECT_LOCAL_PRESENCE, session.source, session.session_id, by_store_path, HYDRATION_PARSER_VERSION));
  if (!presence) return fail("{}", SESSION_NOT_IN_CATALOG);
  auto& [locator, fully_read, last_written_by_hydration] = *presence;
  LocatedSession located{
      .locator = locator, .fully_read = fully_read, .last_written_by_hydration = last_written_by_hydration};

  // The presence may mirror another connector's observation.
  located.observation = TRY(find_builtin_observation(store, session));
  if (located.observation) {
    if (!by_store_path) located.locator = located.observation->raw_locator;
    located.fully_read = located.observation->discovery_state == "full";
  }
  return located;
}

Result<SourceObservation> default_hydration_observation(sql::Connection& store, SessionKey session,
                                                        std::optional<std::string> locator) {
  const auto stamp = TRY(store.find<std::optional<std::string>>(
      "SELECT source_stamp FROM session_presences WHERE source = ? AND session_id = ? AND location = 'local'",
      session.source, session.session_id));
  return SourceObservation{.key = builtin_observation_key(session),
                           .raw_locator = std::move(locator),
                           .source_stamp = stamp.value_or(std::nullopt)};
}

}  // namespace zarvick
