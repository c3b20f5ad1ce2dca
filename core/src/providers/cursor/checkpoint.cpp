#include "providers/cursor/checkpoint.h"

#include <algorithm>

#include "base/output.h"
#include "base/text.h"
#include "ingest/sync_state_owner.h"
#include "transcript/file_read_plan.h"

namespace zarvick::cursor {
namespace {

/// Opens the transcript at its stored cursor and reads on through complete lines, while it is before `limit`.
Result<FileReadPlan> advance(std::string_view path, const json::Value& stored, uint64_t limit = UINT64_MAX) {
  const std::string name = utf8_lossy(path);
  FileReadPlan file = TRY(with_context(advance_file_cursor(path, stored), "open Cursor transcript {}", name));
  while (file.offset() < limit) {
    if (!TRY(with_context(file.read_complete_line(), "read Cursor transcript {}", name))) break;
  }
  return file;
}

Result<FileCursor> probe(FileReadPlan& file, std::string_view path, uint64_t offset) {
  return with_context(file.probe_file_cursor(offset, true), "validate Cursor transcript {}", utf8_lossy(path));
}

Result<TranscriptPlan> plan_lines_read(FileReadPlan& file, std::string_view path) {
  const FileCursor next = TRY(probe(file, path, file.offset()));
  const TranscriptIdentity identity{.device = next.generation.device.value_or(0),
                                    .inode = next.generation.inode.value_or(0),
                                    .prefix_hash = next.prefix_hash.value_or(""),
                                    .prefix_len = next.offset};
  const int64_t modified_ms = file.stat_at_open().metadata.mtime_ms().value_or(0);
  return TranscriptPlan{next, NewLines{file.start_offset(), file.offset(), modified_ms, identity}};
}

}  // namespace

Result<TranscriptPlan> cursor_sweep_file(std::string_view path, const json::Value& stored) {
  const auto cursor = file_cursor_from_json(stored);
  if (cursor && history_file_unchanged(*cursor, path)) return TranscriptPlan();
  FileReadPlan file = TRY(advance(path, stored));
  const bool has_grown = file.offset() != file.start_offset();
  if (!has_grown && cursor_equal_ignoring_settled(stored, file.start_cursor())) {
    return TranscriptPlan{file.walker_file_stamp()};
  }

  // Older versions stored a bare offset.
  const uint64_t stored_offset = cursor ? cursor->offset : stored.unsigned_integer().value_or(0);
  const bool has_restarted = stored_offset != 0 && file.start_offset() == 0;
  TranscriptPlan plan = TRY(plan_lines_read(file, path));
  if (!has_grown && !has_restarted) plan.lines.reset();
  return plan;
}

Result<TranscriptPlan> plan_whole_transcript(std::string_view path) {
  FileReadPlan file = TRY(advance(path, json::Value::absent()));
  return plan_lines_read(file, path);
}

Result<void> hydrate_cursor_transcript(std::string_view database_path, std::string_view path, uint64_t consumed) {
  const std::string key = utf8_lossy(path);
  FileReadPlan file = TRY(advance(path, read_owned_sync_state(database_path)[CURSORS_SECTION][key], consumed));
  const FileCursor next = TRY(probe(file, path, std::min(file.offset(), consumed)));
  const json::Object entry{{key, file_cursor_to_json(next)}};
  const auto saved = merge_into_owned_sync_state(database_path, {{std::string(CURSORS_SECTION), entry}});
  if (!saved) print_warning("zarvick: could not checkpoint sync state: {}", saved.error());
  return {};
}

}  // namespace zarvick::cursor
