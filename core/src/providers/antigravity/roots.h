#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/connector.h"
#include "source/roots.h"
#include "sql/connection.h"

// Below a root, {conversation}/.system_generated/logs holds a compact transcript, which may cut long steps short, a
// full one, or both. The full one is read whenever it is there.

namespace zarvick::antigravity {

inline constexpr std::string_view COMPACT_TRANSCRIPT = "transcript.jsonl";
inline constexpr std::string_view FULL_TRANSCRIPT = "transcript_full.jsonl";

/// The "brain" directories of the application, the command line and the IDE.
PluginRoots default_roots(const Home& home);

/// The candidate for the transcript to read of the conversation in this directory, if it has one. The one chosen must
/// be a regular file inside the roots whose path gives a session id, or the conversation's error fails the listing.
Result<std::optional<DiscoveryCandidate>> find_transcript(const ProviderRoots& roots, std::string_view conversation);

/// The transcript to read for a locator, which must be a transcript inside the roots.
Result<std::string> preferred_transcript(const ProviderRoots& roots, std::string_view locator);

/// "root:{digest}:{conversation}".
Result<std::string> session_id_of(const ProviderRoots& roots, std::string_view transcript);

/// Fails when the store holds the session under another file that still exists, unless that is the conversation's
/// other transcript.
Result<void> check_stored_transcript(sql::Connection& store, std::string_view session_id, std::string_view transcript);

}  // namespace zarvick::antigravity
