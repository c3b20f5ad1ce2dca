/*
 * Looks up and deletes a session's replay marker, for which the presence of the row is all that
 * matters and its value is not read.
 */
#include "providers/grok/usage_replay.h"

#include <string>

namespace zarvick::grok {
namespace {

// The markers are set by other tools, so this text must match theirs exactly.
std::string usage_replay_key(std::string_view session_id) {
  return fmt::format("retention.grok_usage_replay:{}", session_id);
}

}  // namespace

Result<bool> has_grok_usage_replay_marker(sql::Connection& store, std::string_view session_id) {
  return store.has_row("SELECT 1 FROM store_settings WHERE key = ?1", usage_replay_key(session_id));
}

Result<void> clear_grok_usage_replay_marker(sql::Connection& store, std::string_view session_id) {
  return store.execute("DELETE FROM store_settings WHERE key = ?1", usage_replay_key(session_id));
}

}  // namespace zarvick::grok
