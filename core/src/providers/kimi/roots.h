#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"

// Below a root, {bucket}/{session} holds the session's state and, in agents/{agent}, the wire log of each agent.

namespace zarvick::kimi {

inline constexpr std::string_view STATE_FILE = "state.json";
inline constexpr std::string_view AGENTS_DIRECTORY = "agents";
inline constexpr std::string_view WIRE_FILE = "wire.jsonl";
/// The agent that the user talks to.
inline constexpr std::string_view MAIN_AGENT = "main";

PluginRoots default_roots(const Home& home);

/// What the place of a wire log says about it.
struct Conversation {
  /// "root:{digest}:{bucket}:{session}:{agent}".
  std::string session_id;
  /// The name of the session's directory, which its state repeats.
  std::string native_id;
  std::string state_path;
  /// The name of the agent's directory.
  std::string agent;
  /// "root:{digest}:{bucket}", which the ids of all sessions of the bucket begin with.
  std::string bucket_id;

  /// The id of an agent's log in a session of the same bucket.
  std::string agent_session_id(std::string_view native, std::string_view agent) const {
    return fmt::format("{}:{}:{}", bucket_id, native, agent);
  }
};

/// Fails unless the file exists inside the roots, where a wire log belongs.
Result<Conversation> session_locator(const ProviderRoots& roots, std::string_view wire_path);

}  // namespace zarvick::kimi
