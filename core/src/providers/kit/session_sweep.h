#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/sweep.h"
#include "transcript/walk.h"

// The sweep of a source that reads a session whole whenever the stamp of its files changes. The source's section of
// the sync state has an entry for each path: {"stamp", "session", "evidence", "transcript_events"}, or only the stamp.

namespace zarvick::kit {

/// What writing a session amounted to.
struct WrittenSession {
  std::string session_id;
  /// The prompts that were added to the history.
  uint64_t rows = 0;
  /// It left an event, a marker or a subagent's edge, and not just its catalog row.
  bool has_evidence = false;
  /// When true, nothing but an event shows that the session is still stored.
  std::optional<bool> has_events;
};

/// Writes a session that has been read, in the sweep's transaction. Empty for files that hold no session.
using SessionWrite = std::function<Result<WrittenSession>(SweepContext& context)>;

struct SessionSweep {
  std::string_view source;
  std::string_view section;
  /// As `finish_source_summary` takes them.
  std::string_view session_noun;
  std::string_view unit_noun;
  /// Of the edges from a session to its subagents.
  std::string_view edge_evidence_kind;

  /// The main file of each session.
  Result<Paths> (*list)(std::string_view root, const PathFilter& filter);
  Result<std::string> (*stamp)(std::string_view path);
  Result<SessionWrite> (*read)(std::string_view path);
  /// Whether an unchanged session must be read again, whatever the store holds of it.
  Result<bool> (*is_due)(const SweepContext& context, SessionKey session);
  /// Whether the store holds an event from the session's own files.
  Result<bool> (*has_events)(sql::Connection& store, SessionKey session);
};

/// The files that pass `names` in what the filter selects of the root, sorted. A path inside a session's directory
/// also selects the session's main file, "{prefix}.{extension}".
Result<Paths> collect_main_files(std::string_view root, NameFilter names, const PathFilter& filter);

/// Writes each session under `root` that has changed or was lost from the store, many to a transaction, and
/// answers the prompts added. A session that cannot be stamped or read is reported and keeps what is stored of it.
Result<uint64_t> sweep_sessions(const SessionSweep& source, SweepContext& context, std::string_view root);

}  // namespace zarvick::kit
