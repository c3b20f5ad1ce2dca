#pragma once

// The "session_meta" record on a rollout's first line: whose rollout it is, and where that thread came from.

#include <optional>
#include <string>

#include "base/text.h"
#include "json/value.h"
#include "providers/codex/descriptor.h"
#include "store/session_identity.h"

namespace zarvick::codex {

struct CodexRolloutMeta {
  std::string session_id;
  std::string cwd;
  std::optional<std::string> git_branch;
  std::optional<int64_t> record_timestamp_ms;
  std::optional<int64_t> started_ms;
  /// The kind of subagent.
  std::optional<std::string> subagent;
  /// Present exactly for a subagent, which is no session of the catalog and has no prompt history.
  std::optional<std::string> parent_session_id;
  std::optional<std::string> thread_spawn_parent;
  /// The thread that this one was forked or spawned from.
  std::optional<std::string> forked_from;
  bool paginated = false;
  /// The thread goes on from history that stays in another rollout, and so do its running token totals.
  bool has_history_base = false;
  uint64_t head_bytes = 0;

  SessionKey session() const { return {SOURCE, session_id}; }
  bool names_parent() const { return parent_session_id.has_value(); }
};

/// Absent unless the record is a "session_meta" with an id. The directory may be empty.
std::optional<CodexRolloutMeta> parse_codex_rollout_meta(const json::Value& record);
/// Absent for a rollout that cannot be read or does not begin with an id and a directory.
std::optional<CodexRolloutMeta> read_codex_rollout_meta(std::string_view path);

/// The meta of `read_codex_rollout_meta`, and the bytes that were read for it, which a rollout without one costs too.
struct CodexRolloutHead {
  std::optional<CodexRolloutMeta> meta;
  uint64_t bytes_read = 0;
};
CodexRolloutHead read_codex_rollout_head(std::string_view path);

/// The parent in a thread's "source", which says who started the thread.
TextView spawning_thread(const json::Value& source);
/// Whether a meta's payload is that of a subagent or a review, and says of which thread.
bool codex_thread_names_parent(const json::Value& payload, std::string_view own_id);

}  // namespace zarvick::codex
