/*
 * Imports Codex's prompt history, which has one JSON entry on each line, and fills in the project
 * and branch of stored prompts. The import resumes from a cursor in the sync state and adds the
 * sessions it meets to a set. The backfill takes such a set, so that after its first full run it
 * visits those sessions only. Both write through a sweep transaction that is rotated between
 * items.
 */
#include "providers/codex/history.h"

#include "base/cancellation.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/output.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "ingest/sync_state.h"
#include "providers/codex/descriptor.h"
#include "providers/codex/sqlite/captured_rows.h"
#include "transcript/file_read_plan.h"
#include "transcript/root_entries.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view CURSOR_SECTION = SOURCE;
// Holds 1 once a backfill over all known sessions has succeeded.
constexpr std::string_view BACKFILL_SECTION = "codex_metadata_backfill";

/// Answers the rows inserted.
Result<uint64_t> import_entry(sql::Connection& store, const json::Value& entry, const SessionPlaces& places,
                              SessionIds& touched) {
  const TextView prompt = trimmed_non_empty(entry["text"].string());
  // An unreadable line arrives here as an absent entry, has no prompt either, and counts as no
  // row.
  if (!prompt) return 0;
  const TextView session_id = entry.first_of({"session_id", "sessionId"}).string();
  // Noted before the insert, so a session is touched even when its prompt turns out to be stored
  // already.
  if (session_id) touched.emplace(*session_id);
  const std::string hash = prompt_hash(*prompt);
  // The entry's time is multiplied into milliseconds: 1700000000.5 becomes 1700000000500. A
  // missing time gives 0, and one too large for the type is clamped.
  const HistoryPromptRow row{.source = SOURCE,
                             .session_id = session_id,
                             .project = session_id ? places.cwd(*session_id) : std::nullopt,
                             .prompt = *prompt,
                             .prompt_hash = hash,
                             .timestamp_ms = saturating_cast<int64_t>(entry["ts"].number().value_or(0) * 1000)};
  const uint64_t inserted = TRY(insert_history_prompt(store, row));
  // Nothing inserted means that the prompt is already there, so the stored row is updated from
  // this entry instead.
  if (inserted == 0) TRY(update_codex_history_ids(store, row));
  return inserted;
}

Result<HistoryImport> import_codex_history_lines(sql::Connection& store, FileReadPlan& plan,
                                                 const SessionPlaces& places, SessionIds& touched) {
  // Saturates so that a file shorter than the offset gives 0: length 40 at offset 100 would
  // otherwise wrap to a huge count.
  const uint64_t new_bytes = saturating_sub(plan.stat_at_open().len, plan.start_offset());
  if (new_bytes == 0) return HistoryImport();
  print_notice("  [codex] syncing {} new bytes...", new_bytes);

  HistoryImport counts;
  auto unit = TRY(SweepWriteTransaction::begin(store));
  while (const TextView line = TRY(plan.read_complete_line())) {
    TRY(unit.rotate());
    const json::Value entry = json::parse_or_absent(*line);
    // Set for a bad line too, so that the cursor is saved past it and the line isn't read and
    // counted again. Blank lines also parse as absent but are not counted as bad.
    counts.advanced = true;
    counts.bad_lines += entry.is_absent() && !is_blank(*line);
    counts.rows += TRY(import_entry(store, entry, places, touched));
  }
  TRY(unit.commit());
  return counts;
}

Result<uint64_t> backfill_codex_history_metadata(sql::Connection& store, const SessionPlaces& places,
                                                 const SessionIds& sessions) {
  if (sessions.empty()) return 0;
  uint64_t updated = 0;
  auto unit = TRY(SweepWriteTransaction::begin(store));
  for (const std::string& id : sessions) {
    TRY(check_sweep_cancelled());
    TRY(unit.rotate());
    // A session without a known directory is passed over, even if its branch is known.
    if (const TextView cwd = places.cwd(id)) updated += TRY(backfill_codex_session(store, id, *cwd, places.branch(id)));
  }
  TRY(unit.commit());
  return updated;
}

}  // namespace

// No value means that the file was outside the filter or missing; a file with nothing new gives
// zero counts instead.
Result<std::optional<HistoryImport>> import_codex_history(SweepContext& context, const std::string& path,
                                                          const SessionPlaces& places, SessionIds& touched) {
  if (root_is_outside(context.path_filter, path)) return std::nullopt;
  if (!path_exists(path)) {
    print_notice("  [codex] not found: {} (skipped)", utf8_lossy(path));
    return std::nullopt;
  }
  const json::Value stored = context.state[CURSOR_SECTION];
  auto plan = TRY(advance_file_cursor(path, stored));
  const HistoryImport counts = TRY(import_codex_history_lines(context.store, plan, places, touched));
  // Saved only after the lines are committed, so a failure before this point makes the next sync
  // read them again rather than lose them. The cursor is also saved when no line was read but the
  // starting cursor differs from the stored one in more than its settled state.
  if (counts.advanced || !cursor_equal_ignoring_settled(stored, plan.start_cursor())) {
    context.state.set(CURSOR_SECTION, file_cursor_to_json(TRY(plan.probe_file_cursor(plan.offset(), true))));
  }
  return counts;
}

Result<uint64_t> codex_metadata_backfill(SweepContext& context, const SessionPlaces& places,
                                         const SessionIds& touched) {
  if (context.state[BACKFILL_SECTION].unsigned_integer() > 0u)
    return backfill_codex_history_metadata(context.store, places, touched);
  // The first run covers every session that has a known place, because prompts stored earlier may
  // lack their metadata. The flag is set only after success, so a run that fails is repeated in
  // full.
  const uint64_t updated = TRY(backfill_codex_history_metadata(context.store, places, places.sessions()));
  context.state.set(BACKFILL_SECTION, 1);
  return updated;
}

Result<uint64_t> backfill_codex_session(sql::Connection& store, std::string_view session_id, std::string_view cwd,
                                        TextView branch) {
  // Only gaps are filled: a prompt with project "/a" and no branch keeps "/a" and gets the branch.
  const uint64_t updated =
      TRY(store.change("UPDATE history SET project = COALESCE(project, ?), git_branch = COALESCE(git_branch, ?) "
                       "WHERE source = 'codex' AND session_id = ? AND (project IS NULL OR git_branch IS NULL)",
                       cwd, branch, session_id));
  // The unary plus keeps the minimum from being looked for along all the source's prompts.
  const auto [first_ms, last_ms] = TRY(store.one<std::pair<std::optional<int64_t>, std::optional<int64_t>>>(
      "SELECT MIN(+timestamp_ms), MAX(+timestamp_ms) FROM history WHERE source = 'codex' AND session_id = ?",
      session_id));
  // Over no rows the minimum is NULL, so a session without stored prompts gets no session row.
  if (!first_ms) return updated;
  TRY(upsert_session_row(store,
                         {.session = {SOURCE, session_id},
                          .cwd = cwd,
                          .git_branch = branch,
                          .first_activity_ms = *first_ms,
                          .last_activity_ms = *last_ms},
                         SessionRowMode::Merge, DESCRIPTOR.catalog));
  return updated;
}

}  // namespace zarvick::codex
