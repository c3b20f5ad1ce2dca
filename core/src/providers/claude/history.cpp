/*
 * Imports prompts from the history file into the store, continuing from the file cursor in the
 * sync state. A cheap check against the stored cursor comes first; if that fails, a read plan
 * decides where to start and lines are imported in batches. Rows are committed before the cursor
 * that covers them is set, so an interruption can make lines be read again but not be skipped.
 */
#include "providers/claude/history.h"

#include "base/file.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/output.h"
#include "ingest/rows.h"
#include "ingest/sync_state.h"
#include "json/parse.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "sql/transaction.h"
#include "transcript/file_read_plan.h"

namespace zarvick::claude {
namespace {

/// The section of the sync state that holds the file's cursor.
constexpr std::string_view CURSOR_SECTION = SOURCE;
constexpr size_t BATCH_LINES = 2000;

struct ImportCounts {
  uint64_t rows = 0;
  uint64_t errors = 0;
};

// A line that does not parse is counted as an error and passed over, so it does not stop the
// import. An entry whose prompt is missing or blank is skipped without being counted.
Result<void> import_history_line(sql::Connection& store, std::string_view line, ImportCounts& counts) {
  if (is_blank(line)) return {};
  const json::Value entry = json::parse_or_absent(line);
  if (entry.is_absent()) ++counts.errors;
  const TextView prompt = trimmed_non_empty(entry["display"].string());
  if (!prompt) return {};
  counts.rows += TRY(insert_history_prompt(store, {.source = SOURCE,
                                                   .session_id = entry["sessionId"].string(),
                                                   .project = entry["project"].string(),
                                                   .prompt = *prompt,
                                                   .prompt_hash = prompt_hash(*prompt),
                                                   .timestamp_ms = entry["timestamp"].integer().value_or(0)}));
  return {};
}

/// Answers whether the file is at its end.
Result<bool> import_batch(sql::Connection& store, FileReadPlan& plan, ImportCounts& counts) {
  // One transaction spans the batch. An error returns before the commit, so the batch's rows are
  // not committed and the cursor stays where it was.
  auto transaction = TRY(sql::Transaction::immediate(store));
  size_t lines = 0;
  for (; lines < BATCH_LINES; ++lines) {
    const TextView line = TRY(plan.read_complete_line());
    if (!line) break;
    TRY(import_history_line(store, *line, counts));
  }
  TRY(transaction.commit());
  // A full batch cannot tell whether more follows. With 4000 new lines the batches take 2000, 2000
  // and 0 lines, and the empty third one reports the end.
  return lines < BATCH_LINES;
}

Result<uint64_t> import_new_lines(SweepContext& context, FileReadPlan& plan) {
  // The subtraction stops at zero, so a start offset beyond the file's length does not wrap around
  // to a huge number.
  print_notice("  [claude] syncing {} new bytes...", saturating_sub(plan.stat_at_open().len, plan.start_offset()));
  ImportCounts counts;
  while (true) {
    const bool at_end = TRY(import_batch(context.store, plan, counts));
    context.state.set(CURSOR_SECTION, file_cursor_to_json(TRY(plan.probe_file_cursor(plan.offset(), at_end))));
    if (at_end) break;
    // Saves the checkpoint between batches. After the last batch the loop ends first, so that
    // cursor is set in the state but not saved here.
    context.state.save();
  }
  print_notice("  [claude] +{} rows{}", counts.rows,
               counts.errors > 0 ? fmt::format(" ({} errors)", counts.errors) : "");
  return counts.rows;
}

}  // namespace

Result<uint64_t> import_prompt_history_file(SweepContext& context) {
  const std::string path = history_path(context.roots.home);
  if (!path_exists(path)) {
    print_notice("  [claude] not found: {} (skipped)", utf8_lossy(path));
    return 0;
  }
  const json::Value stored = context.state[CURSOR_SECTION];
  const auto cursor = file_cursor_from_json(stored);
  if (!cursor || !history_file_unchanged(*cursor, path)) {
    auto plan = TRY(advance_file_cursor(path, stored));
    const bool has_grown = plan.stat_at_open().len > plan.start_offset();
    // A file that has not grown is still imported when its start cursor differs from the stored
    // one in more than the settled part, which also replaces the stored cursor.
    if (has_grown || !cursor_equal_ignoring_settled(stored, plan.start_cursor())) {
      return import_new_lines(context, plan);
    }
    if (const auto settled = plan.walker_file_stamp()) context.state.set(CURSOR_SECTION, file_cursor_to_json(*settled));
  }
  print_notice("  [claude] up to date");
  return 0;
}

}  // namespace zarvick::claude
