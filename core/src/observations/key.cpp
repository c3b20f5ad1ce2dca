/*
 * Builds the key of a source's own local observation and validates keys: the identity parts by
 * their text alone, the source against a table.
 */
#include "observations/key.h"

#include <algorithm>

#include "base/text.h"
#include "source/table.h"

namespace zarvick {
namespace {

constexpr size_t MAX_IDENTITY_BYTES = 1024;

}  // namespace

ObservationKey builtin_observation_key(SessionKey session) {
  return {.source = std::string(session.source),
          .session_id = std::string(session.session_id),
          .location = Location::Local,
          .connector_id = std::string(session.source),
          .connector_instance = "default"};
}

// The limit counts bytes, not characters, and exactly 1024 still passes. A text that `trim` would
// change is refused, not trimmed.
bool is_valid_observation_identity(std::string_view text) {
  return !text.empty() && text.size() <= MAX_IDENTITY_BYTES && trim(text) == text && !has_control(text);
}

Result<void> validate_observation_identities(std::initializer_list<std::string_view> texts) {
  if (!std::ranges::all_of(texts, is_valid_observation_identity)) return fail("invalid observation identity");
  return {};
}

// Leaves the source unchecked; `validate_observation_key` looks that up in the table before it
// calls this.
Result<void> validate_observation_identity(const ObservationKey& key) {
  return validate_observation_identities({key.session_id, key.connector_id, key.connector_instance});
}

Result<void> validate_observation_key(SourceTable sources, const ObservationKey& key) {
  if (!find_source_descriptor(sources, key.source)) return fail("invalid observation source");
  return validate_observation_identity(key);
}

}  // namespace zarvick
