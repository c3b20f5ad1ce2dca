#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "source/descriptor.h"
#include "sql/value.h"
#include "store/session_identity.h"

namespace zarvick {

/// Names what one instance of one connector saw of one session at one location.
struct ObservationKey {
  std::string source;
  std::string session_id;
  Location location = Location::Local;
  std::string connector_id;
  std::string connector_instance;

  RECORD_FIELDS(source, session_id, location, connector_id, connector_instance)
  bool operator==(const ObservationKey&) const = default;

  SessionKey session() const { return {source, session_id}; }
};

/// The key under which this library's own connector observes a session.
ObservationKey builtin_observation_key(SessionKey session);

/// Whether a text can be a session id, a connector id or an instance: not empty or padded, at most 1024 bytes, and
/// free of control characters.
bool is_valid_observation_identity(std::string_view text);

/// Fail with "invalid observation identity" unless all the texts, or the key's three, are valid.
Result<void> validate_observation_identities(std::initializer_list<std::string_view> texts);
Result<void> validate_observation_identity(const ObservationKey& key);

/// For a key that comes from outside: first fails with "invalid observation source" unless the table lists the source.
Result<void> validate_observation_key(SourceTable sources, const ObservationKey& key);

/// The arguments of a statement on an observation table: the key's five columns as ?1 to ?5, then `more`.
template <class... More>
std::vector<sql::ValueView> key_arguments(const ObservationKey& key, const More&... more) {
  return {key.source, key.session_id, key.location, key.connector_id, key.connector_instance, more...};
}

}  // namespace zarvick
