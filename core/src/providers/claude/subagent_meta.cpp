/*
 * Finds a session's subagents by scanning each agent transcript below the parent's directory, then
 * describes those that name the session from their sidecar and first record. The scans go through
 * the stored cursors, so a later scan can go on from where this one ended.
 */
#include "providers/claude/subagent_meta.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "json/timestamp.h"
#include "providers/claude/format.h"
#include "providers/claude/identity.h"
#include "providers/claude/roots.h"
#include "transcript/line_reader.h"
#include "transcript/read.h"
#include "transcript/walk.h"

namespace zarvick::claude {
namespace {

Result<ClaudeIdentityRead> scan_from_stored_cursor(sql::Connection& store, std::string_view path) {
  ClaudeCursor cursor = TRY(load_claude_cursor(store, path));
  // Holds the cursor by reference, so the second call sees the scan as the read left it.
  const auto scanned = [&] { return cursor.state.scan ? cursor.state.scan->file : std::nullopt; };
  const auto before = scanned();
  auto identity = TRY(read_claude_transcript_identity(path, cursor.state.scan));
  // An unmoved scan costs no write. Only the scan is handed to the reader, so the cursor's
  // position in the records stays as it was.
  if (scanned() != before) TRY(save_claude_cursor(store, path, cursor));
  return identity;
}

}  // namespace

ClaudeSubagentMeta read_claude_subagent_meta(std::string_view path, const ClaudeMetaFold& fold) {
  const HeadRecords head = read_transcript_head_line(path, 1, true).value_or(HeadRecords());
  const json::Value& first_record = head.records.empty() ? json::Value::absent() : head.records.front();
  const std::string sidecar_text = read_file(meta_sidecar_path(path), MAX_TRANSCRIPT_LINE).value_or("");
  const json::Value sidecar = json::parse_or_absent(sidecar_text);
  const auto text = [](const json::Value& member) { return owned(non_empty(member.string())); };
  return {.transcript_path = std::string(path),
          .agent_id = fold.agent_id,
          .agent_type = first_present(text(sidecar["agentType"]), text(first_record["attributionAgent"])),
          .description = text(sidecar["description"]),
          .model = text(sidecar["model"]),
          .tool_use_id = text(sidecar["toolUseId"]),
          .spawn_depth = sidecar["spawnDepth"].integer(),
          .started_at_ms = json_timestamp_ms(first_record),
          .bytes_read = sidecar_text.size() + head.consumed};
}

Result<ClaudeSubagentCapture> capture_claude_subagents(sql::Connection& store, std::string_view parent_transcript,
                                                       std::string_view session_id) {
  ClaudeSubagentCapture capture;
  const TextView directory = parent_path(parent_transcript);
  if (!directory) return capture;
  for (const std::string& path : TRY(collect_matching_files_sorted(*directory, AGENT_TRANSCRIPT_NAMES))) {
    TRY(check_sweep_cancelled());
    const ClaudeIdentityRead identity = TRY(scan_from_stored_cursor(store, path));
    // Comes before the filter, as files of other sessions were scanned too and their reports
    // count.
    merge_acquisition_report(capture.report, identity.report);
    // The parent may itself be named as an agent's transcript and so be among the files; it is not
    // its own subagent.
    if (identity.fold.session_id != session_id || paths_equal(path, parent_transcript)) continue;
    capture.subagents.push_back(read_claude_subagent_meta(path, identity.fold));
    capture.report.bytes_read += capture.subagents.back().bytes_read;
  }
  return capture;
}

}  // namespace zarvick::claude
