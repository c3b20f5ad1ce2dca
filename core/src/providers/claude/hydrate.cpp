/*
 * Hydrates one session: its own transcript first, then its subagents' transcripts.
 * acquire_catalog_evidence must run first on the same Hydrator, because it fills the snapshot and
 * the subagent list that write uses, and the list that holds_back_messages checks. The session's
 * cursor travels in the checkpoint, while the subagents' cursors are loaded from the store. With a
 * hook snapshot the session is replayed from memory, otherwise its file is read on from the
 * cursor.
 */
#include "providers/claude/hydrate.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "hydrate/transcript_evidence.h"
#include "providers/claude/delegation.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/roots.h"
#include "providers/claude/session_row.h"
#include "transcript/cursor_check.h"
#include "transcript/cursor_reader.h"

namespace zarvick::claude {
namespace {

// The sidecar is optional and is added when it exists as a regular file, under a cursor source of
// its own.
Result<void> add_subagent_files(CatalogEvidence& evidence, const ClaudeSubagentMeta& subagent) {
  TRY(add_related_transcript(evidence, SOURCE, subagent.transcript_path));
  const std::string sidecar = meta_sidecar_path(subagent.transcript_path);
  return is_regular_file(sidecar) ? add_related_transcript(evidence, META_CURSOR_SOURCE, sidecar) : Result<void>();
}

// A snapshot is folded whole and leaves the cursor's scan state alone. Its report and parsed lines
// stay at their defaults, since no file was read.
Result<ClaudeIdentityRead> read_identity(std::string_view path, TextView snapshot, ClaudeCursor& cursor) {
  if (!snapshot) return read_claude_transcript_identity(path, cursor.state.scan);
  return ClaudeIdentityRead{.fold = TRY(scan_claude_transcript_text(path, *snapshot))};
}

// A transcript without any session id fails as well as one with the wrong id. Later steps rely on
// this when they dereference the fold's session id.
Result<void> require_session(const ClaudeMetaFold& fold, std::string_view session_id) {
  if (!fold.session_id) return fail("SESSION_SOURCE_MISMATCH: Claude transcript has no session identity");
  if (fold.session_id == session_id) return {};
  return fail("SESSION_SOURCE_MISMATCH: Claude transcript identity does not match the catalog row");
}

/// The live file's cursor at the end of the snapshot, if a read can go on from there.
std::optional<TranscriptFileCursor> cursor_after_snapshot(std::string_view path, std::string_view snapshot) {
  // Without a final line feed the snapshot may stop inside a line, and its end would be no place
  // to resume from.
  if (!snapshot.ends_with('\n')) return std::nullopt;
  auto reader = open_transcript_for_read(path, std::nullopt);
  // Failing to open the file or to compute the cursor gives no cursor instead of an error, so the
  // replayed rows still stand.
  return reader ? reader->cursor_after_read(snapshot.size()).value_or(std::nullopt) : std::nullopt;
}

/// Leaves `cursor` so that the next hydration reads only what the file has gained since the snapshot.
Result<void> replay_snapshot(sql::Connection& store, std::string_view path, std::string_view snapshot,
                             const ClaudeMetaFold& fold, ClaudeCursor& cursor) {
  ClaudeCursorState state = TRY(replay_claude_records(store, path, snapshot, *fold.session_id, fold.inherited));
  const auto file = cursor_after_snapshot(path, snapshot);
  // The cursor is left as it was, so the next hydration starts from the earlier checkpoint and not
  // from the snapshot's end.
  if (!file) return {};
  // File position, parser state and identity scan move together. They must describe the same end
  // of the snapshot, or a later read would pair one part's state with another part's bytes.
  cursor.document.file = file;
  cursor.state = std::move(state);
  cursor.state.scan = ClaudeScanState{.file = file, .fold = fold};
  return {};
}

// Evidence from a file that was rewritten during the read may mix two versions, so it is not
// recorded. Reconciliation still runs over what the store holds.
Result<void> claude_hydration_continuity(const HydrationAdapterContext& context, const ClaudeIdentityRead& identity) {
  TRY(write_claude_identity_correlation(context.store, identity.fold, context.request.include_related));
  if (!context.request.include_related) return {};
  if (!identity.report.rewritten_during_read) {
    TRY(record_claude_continuity(context.store, context.evidence.transcript_path, identity.fold));
  }
  return reconcile_claude_continuity(context.store);
}

Result<AcquisitionReport> hydrate_claude_session(const HydrationAdapterContext& context, TextView snapshot) {
  sql::Connection& store = context.store;
  const std::string& path = context.evidence.transcript_path;
  ClaudeCursor cursor(context.checkpoint);
  ClaudeIdentityRead identity = TRY(read_identity(path, snapshot, cursor));
  // Comes before the first write, so that a transcript of another session changes nothing in the
  // store.
  TRY(require_session(identity.fold, context.request.session_id));
  TRY(drop_stale_claude_delegations(store, path));
  TRY(write_claude_session_row(store, path, identity));

  AcquisitionReport report = identity.report;
  if (snapshot) {
    TRY(replay_snapshot(store, path, *snapshot, identity.fold, cursor));
  } else {
    // Hands over the lines that the identity pass parsed, so they need not be parsed again. The
    // fold stays behind in identity for the continuity step.
    merge_acquisition_report(
        report, TRY(read_claude_transcript_incremental(store, path, cursor, {.parsed = std::move(identity.lines)})));
  }
  // Taken after the read, so the checkpoint covers the records just written. An earlier failure
  // returns with the checkpoint untouched.
  context.checkpoint = cursor.to_document();
  TRY(claude_hydration_continuity(context, identity));
  return report;
}

Result<AcquisitionReport> hydrate_subagent(const HydrationAdapterContext& context, const ClaudeSubagentMeta& subagent) {
  TRY(check_sweep_cancelled());
  ClaudeCursor cursor = TRY(load_claude_cursor(context.store, subagent.transcript_path));
  // State left by a different records parser cannot be continued. File position and state are
  // dropped together, so that the subagent is read from its start with nothing carried over.
  if (context.reread_from_zero || cursor.state.records_parser != RECORDS_PARSER) {
    cursor.document.file.reset();
    cursor.state = {};
  }
  return hydrate_claude_subagents(context.store, context.request.session_id, subagent, std::move(cursor), {});
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  auto evidence = TRY(target.hook_snapshot ? hook_snapshot_evidence(target) : cursor_transcript_evidence(target));
  // This is a view, so the hook's text must stay alive until write has replayed it.
  if (target.hook_snapshot) snapshot_ = *target.hook_snapshot->text;
  if (!target.request.include_related) return evidence;

  auto capture = TRY(capture_claude_subagents(target.store, evidence.transcript_path, target.request.session_id));
  subagents_ = std::move(capture.subagents);
  for (const ClaudeSubagentMeta& subagent : subagents_) TRY(add_subagent_files(evidence, subagent));
  evidence.bytes_read += capture.report.bytes_read;
  evidence.rewritten_during_capture = capture.report.rewritten_during_read;
  return evidence;
}

// Checks the session's own checkpoint first and loads the subagents' cursors after that, stopping
// at the first that still holds records.
Result<bool> Hydrator::holds_back_messages(const HydrationTarget& target, const TranscriptCursorState& checkpoint) {
  if (ClaudeCursor(checkpoint).holds_records()) return true;
  for (const ClaudeSubagentMeta& subagent : subagents_) {
    if (TRY(load_claude_cursor(target.store, subagent.transcript_path)).holds_records()) return true;
  }
  return false;
}

// Parser state without an identity scan, or with a scan that has no file cursor, counts as
// changed, because there is nothing to validate the file against.
UnchangedCheck Hydrator::verify_parser_state(const TranscriptCursorState& checkpoint, std::string_view path) {
  if (!checkpoint.parser) return {};
  const auto scan = ClaudeCursor(checkpoint).state.scan;
  if (!scan || !scan->file) return {.unchanged = false};
  const CursorVerdict verdict = validate_transcript_cursor(*scan->file, path);
  return {.unchanged = verdict.valid, .bytes_read = verdict.bytes_hashed};
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  AcquisitionReport report = TRY(hydrate_claude_session(context, snapshot_));
  for (const auto& subagent : subagents_) merge_acquisition_report(report, TRY(hydrate_subagent(context, subagent)));
  return AdapterOutput{.report = std::move(report)};
}

}  // namespace zarvick::claude
