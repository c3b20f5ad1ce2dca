#include "observations/key.h"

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

bool is_valid_observation_identity(std::string_view text) {
  return !text.empty() && text.size() <= MAX_IDENTITY_BYTES && trim(text) == text && !has_control(text);
}

Result<void> validate_observation_identity(const ObservationKey& key) {
  for (const std::string* identity : {&key.session_id, &key.connector_id, &key.connector_instance}) {
    if (!is_valid_observation_identity(*identity)) return fail("invalid observation identity");
  }
  return {};
}

Result<void> validate_observation_key(SourceTable sources, const ObservationKey& key) {
  if (!find_source_descriptor(sources, key.source)) return fail("invalid observation source");
  return validate_observation_identity(key);
}

}  // namespace zarvick
