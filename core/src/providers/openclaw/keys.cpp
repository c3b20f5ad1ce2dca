/*
 * Maps session keys to conversation keys, and those to tokens and back. A token is the part of the
 * key after the agent's prefix where that can be undone, else the marked whole key, else a digest,
 * which key_of_token cannot turn back.
 */
#include "providers/openclaw/keys.h"

#include <fmt/core.h>

#include "base/hash.h"
#include "base/text.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view WHOLE_KEY = "key=";
constexpr std::string_view HASHED_KEY = "sha=";
constexpr size_t MAX_TOKEN_BYTES = 512;

bool is_cron_run(std::string_view key) {
  const auto parts = split(key, ":");
  // "agent" must match exactly, while "cron" and "run" may be in any case:
  // "agent:main:Cron:daily:RUN:7" is a run.
  return parts.size() == 6 && !contains(parts, "") && parts[0] == "agent" &&
         equals_ignoring_ascii_case(parts[2], "cron") && equals_ignoring_ascii_case(parts[4], "run");
}

std::string agent_prefix(std::string_view agent_id) { return fmt::format("agent:{}:", agent_id); }

std::string readable_token(std::string_view key, std::string_view agent_id) {
  const auto tail = strip_prefix(key, agent_prefix(agent_id)).value_or("");
  // A tail that itself starts with a marker would be read back wrongly, so the whole key is kept:
  // for agent "main", "agent:main:key=a" becomes "key=agent:main:key=a".
  const bool is_ambiguous =
      tail.empty() || tail.starts_with(':') || tail.starts_with(WHOLE_KEY) || tail.starts_with(HASHED_KEY);
  return is_ambiguous ? std::string(WHOLE_KEY).append(key) : std::string(tail);
}

}  // namespace

std::string_view conversation_key(std::string_view session_key) {
  // Lowering ASCII keeps each byte in its place, so a position found in the lowered copy holds in
  // the key itself.
  return is_cron_run(session_key) ? session_key.substr(0, ascii_lower(session_key).find(":run:")) : session_key;
}

std::string conversation_token(std::string_view key, std::string_view agent_id) {
  auto token = readable_token(key, agent_id);
  // The limit includes the marker: after "key=", a key of 508 bytes still fits and one of 509
  // becomes a digest.
  if (token.size() <= MAX_TOKEN_BYTES && trim(token) == token && !has_control(token)) return token;
  return std::string(HASHED_KEY) + sha256_hex(key);
}

std::optional<std::string> key_of_token(std::string_view token, std::string_view agent_id) {
  if (token.starts_with(HASHED_KEY)) return std::nullopt;
  if (const auto key = strip_prefix(token, WHOLE_KEY)) return owned(key);
  return agent_prefix(agent_id).append(token);
}

std::optional<std::string> key_channel(std::string_view session_key) {
  const auto parts = split(session_key, ":");
  if (parts.size() < 3 || parts[0] != "agent" || parts[2].empty()) return std::nullopt;
  return ascii_lower(parts[2]);
}

}  // namespace zarvick::openclaw
