#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"

namespace zarvick::grok {

inline constexpr std::string_view SUMMARY_FILE = "summary.json";
inline constexpr std::string_view UPDATES_FILE = "updates.jsonl";
inline constexpr std::string_view EVENTS_FILE = "events.jsonl";
inline constexpr std::string_view SIGNALS_FILE = "signals.json";
inline constexpr std::string_view PROMPT_CONTEXT_FILE = "prompt_context.json";
inline constexpr std::string_view CHECKPOINTS_FOLDER = "compaction_checkpoints";
inline constexpr std::string_view SUBAGENTS_FOLDER = "subagents";

/// The state of all of a session's files, from their metadata alone.
struct Inventory {
  std::string stamp;
  std::optional<int64_t> last_modified_ms;
  uint64_t total_bytes = 0;
};

/// The files of one session, which lie beside its chat history. Any of them but that may be missing; one that cannot
/// be examined or read is an error.
class SessionDirectory {
 public:
  /// Borrows the path.
  explicit SessionDirectory(std::string_view chat_history);

  std::string_view chat_history() const { return chat_history_; }
  std::string_view directory() const { return directory_; }
  std::string path(std::string_view name) const;

  /// The regular files directly inside a folder, sorted by name.
  Result<std::vector<std::string>> files_in(std::string_view folder) const;

  /// The first 500 lines of the event log, which stands in for a missing summary.
  Result<std::vector<std::string>> first_event_lines() const;

  Result<Inventory> inventory() const;

  /// The records that a hydration reports having read. Those of the updates stream are not among them.
  Result<uint64_t> count_records() const;

 private:
  std::string_view chat_history_;
  std::string_view directory_;
};

/// Nothing for a missing file, and the absent value for one that is no JSON.
Result<std::optional<json::Value>> read_grok_sidecar(std::string_view path);

}  // namespace zarvick::grok
