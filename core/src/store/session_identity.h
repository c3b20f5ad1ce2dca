#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/record.h"

namespace zarvick {

/// The pair that names one session everywhere.
struct SessionIdentity {
  std::string source;
  std::string session_id;

  RECORD_FIELDS(source, session_id)
  auto operator<=>(const SessionIdentity&) const = default;
};

/// The same, borrowed: what functions take.
struct SessionKey {
  std::string_view source;
  std::string_view session_id;

  constexpr SessionKey() = default;
  constexpr SessionKey(std::string_view source, std::string_view session_id) : source(source), session_id(session_id) {}
  SessionKey(const SessionIdentity& session) : source(session.source), session_id(session.session_id) {}

  SessionIdentity owned() const { return {std::string(source), std::string(session_id)}; }
  auto operator<=>(const SessionKey&) const = default;
};

/// Where a session's evidence was read.
enum class Location { Local, Remote };
ENUM_NAMES(Location, "local", "remote")

/// The locations that a sync, a discovery or a listing covers.
enum class DiscoveryScope { Local, Remote, All };
ENUM_NAMES(DiscoveryScope, "local", "remote", "all")

/// What a source can supply about a session.
enum class EvidenceKind { History, SessionEvent, ToolCall, FileEdit, Relationship, CommitLink, SessionMarker };
ENUM_NAMES(EvidenceKind, "history", "session_event", "tool_call", "file_edit", "relationship", "commit_link",
           "session_marker")

}  // namespace zarvick
