/*
 * Converts between SQLite locators and their text, and decides whether a thread is to be read from
 * its rollout or from the databases. The state database names the rollout, and the history
 * database tells the byte offset up to which it was projected. A rollout that reaches this offset
 * is complete and is given by its path, after a check that it lies under the provider's roots.
 */
#include "providers/codex/sqlite/locator.h"

#include "base/path.h"
#include "base/text.h"
#include "providers/codex/sqlite/thread.h"
#include "transcript/file.h"
#include "transcript/locator.h"

namespace zarvick::codex {
namespace {

/// Absent when the query finds no thread; empty for a thread without a rollout.
Result<std::optional<std::string>> read_rollout_path(const CodexSqlitePair& pair, std::string_view query,
                                                     std::string_view thread_id) {
  const auto row = TRY(pair.read_state(
      [&](sql::Connection& state) { return state.find<std::optional<std::string>>(query, thread_id); }));
  return row.transform([](const auto& path) { return path.value_or(""); });
}

Result<std::optional<int64_t>> read_codex_projection_offset(const CodexSqlitePair& pair, std::string_view thread_id) {
  return pair.read_history([&](sql::Connection& history) -> Result<std::optional<int64_t>> {
    const auto offsets = TRY(history.all<int64_t>(
        "SELECT next_rollout_byte_offset FROM thread_history_projection_state WHERE thread_id = ?", thread_id));
    // No row means that nothing was projected, which callers must tell apart from an offset of 0.
    return offsets.empty() ? std::nullopt : std::optional(offsets.back());
  });
}

}  // namespace

std::string format_sqlite_locator(std::string_view state_path, std::string_view thread_id) {
  return fmt::format("sqlite:{}#{}", utf8_lossy(state_path), thread_id);
}

std::optional<SqliteLocator> parse_sqlite_locator(std::string_view text) {
  // Splits at the last "#", so the state path may contain one: "sqlite:/a#b/state#t1" gives
  // "/a#b/state" and "t1". Without the prefix there is nothing to split, and an empty thread id is
  // refused.
  const auto halves = rsplit_once(strip_prefix(text, "sqlite:").value_or(""), "#");
  if (!halves || halves->second.empty()) return std::nullopt;
  return SqliteLocator{halves->first, halves->second};
}

Result<std::optional<std::string>> refresh_codex_sqlite_locator(const CodexSqlitePair& pair, std::string_view thread_id,
                                                                std::string_view rollout_path) {
  const auto own_rollout = TRY(read_rollout_path(
      pair, "SELECT rollout_path FROM threads WHERE id = ? AND history_mode = 'paginated'", thread_id));
  if (!own_rollout) return std::nullopt;
  // A regular transcript at another path than the thread's own is not this thread's rollout, so no
  // locator is offered for it.
  if (is_regular_transcript(rollout_path) && !paths_equal(*own_rollout, rollout_path)) return std::nullopt;

  const auto offset = TRY(read_codex_projection_offset(pair, thread_id));
  if (!offset) return std::nullopt;
  if (*offset < 0) return fail("invalid Codex rollout projection offset");
  // A rollout that is still behind leaves the thread with its SQLite locator.
  if (!rollout_reaches(*own_rollout, *offset)) return format_sqlite_locator(pair.state_path, thread_id);
  TRY(ensure_locator_in_provider_root(DESCRIPTOR, *own_rollout, pair.roots));
  return own_rollout;
}

Result<std::optional<std::string>> check_codex_sqlite_locator(const ProviderRoots& roots, SqliteLocator locator) {
  const auto pair = TRY(pair_of_state_path(roots, locator.state_path));
  if (!pair) return std::nullopt;
  const auto rollout =
      TRY(read_rollout_path(*pair, "SELECT rollout_path FROM threads WHERE id = ?", locator.thread_id));
  // Covers both an unknown thread and one without a rollout.
  if (!non_empty(rollout)) return std::nullopt;

  const auto offset = TRY(read_codex_projection_offset(*pair, locator.thread_id));
  if (!stat_transcript(*rollout)) return std::nullopt;
  TRY(ensure_locator_in_provider_root(DESCRIPTOR, *rollout, roots));
  // Here a missing offset counts as 0, whereas the refresh above gives no locator without one. An
  // absent answer means that the rollout cannot replace the SQLite locator yet.
  return rollout_reaches(*rollout, offset.value_or(0)) ? rollout : std::nullopt;
}

}  // namespace zarvick::codex
