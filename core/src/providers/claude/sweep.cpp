#include "providers/claude/sweep.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "base/file.h"
#include "base/output.h"
#include "base/scoped.h"
#include "continuity/evidence_store.h"
#include "ingest/catalog_owner.h"
#include "ingest/source_files.h"
#include "ingest/sweep_write.h"
#include "providers/claude/delegation.h"
#include "providers/claude/dependents.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/history.h"
#include "providers/claude/read_ahead.h"
#include "providers/claude/read_decision.h"
#include "providers/claude/roots.h"
#include "providers/claude/session_row.h"
#include "providers/claude/upgrades.h"
#include "providers/claude/vanished.h"
#include "providers/kit/inherited.h"
#include "sql/atomically.h"
#include "transcript/cursor_store.h"
#include "transcript/line_reader.h"
#include "transcript/read.h"

namespace zarvick::claude {
namespace {

/// True while some transcript holds a message back, which a later sync must store even if no file changes.
constexpr std::string_view HOLDING_RECORDS = "claude_holding_records";

constexpr std::string_view LEGACY_SECTIONS[] = {"claude_sessions", "claude_sessions_v2", "claude_sessions_v3",
                                                "claude_sessions_v4"};

bool sync_state_claude_holding_records(const SyncState& state) { return state[HOLDING_RECORDS].is_true(); }

/// A cursor that starts over. One that holds a message back keeps its clock, or the file might never settle.
ClaudeCursor rewound(const ClaudeCursor& cursor) {
  ClaudeCursor fresh;
  if (!cursor.holds_records()) return fresh;
  fresh.document.file = cursor.document.file;
  fresh.state.in_progress = cursor.state.in_progress;
  fresh.state.resume_from = 0;
  return fresh;
}

/// A fork's copied part shows only with the first record that names its parent, so records read before as the fork's
/// own may turn out to be copies; then the records are read again from the start, with the scan that found it.
bool copied_part_grew_over_read_records(const kit::InheritedPart& before, const kit::InheritedPart& now,
                                        const ClaudeCursor& cursor) {
  const uint64_t read_to = cursor.document.file ? cursor.document.file->offset : 0;
  return now.end > before.end && read_to > before.end;
}

ClaudeCursor records_rewound(const ClaudeCursor& cursor) {
  ClaudeCursor again = rewound(cursor);
  again.state.scan = cursor.state.scan;
  return again;
}

/// For a session whose rows move to another: it has fewer than before, but none is missing.
void excuse_loss(SweepContext& context, std::string_view session_id) {
  context.problems.sessions.insert(SessionKey(SOURCE, session_id).owned());
}

Result<AcquisitionReport> ingest_session(SweepContext& context, std::string_view path,
                                         const ClaudeIdentityRead& identity, ClaudeCursor cursor,
                                         RecordReadOptions options) {
  sql::Connection& store = context.store;
  // The records that were read as a subagent's belong to this session.
  if (TRY(drop_stale_claude_delegations(store, path))) {
    if (identity.fold.agent_id) excuse_loss(context, *identity.fold.agent_id);
    cursor.document.file.reset();
    TRY(save_claude_cursor(store, path, cursor));
  }
  TRY(write_claude_session_row(store, path, identity));
  auto report = TRY(read_claude_transcript_incremental(store, path, cursor, std::move(options)));
  const bool was_rewritten = identity.report.rewritten_during_read;
  TRY(was_rewritten ? delete_transcript_cursor(store, {SOURCE, path}) : save_claude_cursor(store, path, cursor));
  TRY(write_claude_identity_correlation(store, identity.fold, true));
  if (!was_rewritten) TRY(record_claude_continuity(store, path, identity.fold));
  return report;
}

Result<AcquisitionReport> ingest_subagent(SweepContext& context, std::string_view path,
                                          const ClaudeIdentityRead& identity, ClaudeCursor cursor,
                                          RecordReadOptions options) {
  const ClaudeMetaFold& fold = identity.fold;
  // Until then its rows went to the session that it names, which now gives them up.
  if (fold.agent_id && !TRY(was_read_linked(context.store, path))) excuse_loss(context, *fold.session_id);
  return hydrate_claude_subagents(context.store, *fold.session_id, read_claude_subagent_meta(path, fold),
                                  std::move(cursor), std::move(options));
}

/// One sweep of a projects directory that exists.
class TranscriptSweep {
 public:
  TranscriptSweep(SweepContext& context, std::string root) : context_(context), root_(std::move(root)) {}

  Result<void> run() {
    const auto paths = TRY(collect_claude_transcripts(root_, context_.path_filter));
    if (root_partially_selected(context_.path_filter, root_)) {
      dependents_ = TRY(DependentTranscripts::begin(store_));
      for (const std::string& path : paths) decided_.insert(utf8_lossy(path));
    }
    const auto vanished = TRY(
        find_vanished_claude_transcripts(store_, root_, context_.path_filter, paths, planner_.transcript_cursors()));
    for (const auto& locator : vanished) {
      TRY(forget_vanished(locator));
    }
    TRY(visit_all(paths));
    TRY(visit_dependents());
    return finish();
  }

 private:
  Result<void> visit_all(std::span<const std::string> paths) {
    paths_ = paths;
    return group_.visit_each(paths.size(), [&](size_t index) -> Result<void> {
      report_sweep_phase(SOURCE, index, paths.size());
      TRY(group_.check_cancelled());
      index_ = index;
      return visit(paths[index]);
    });
  }

  /// What the selected files' reads wrote can change how the transcripts outside the selection are to be read. Those
  /// are decided after them, round by round, until no write leads to another; a sweep of every file would decide
  /// some of them before the writes, which is no more right.
  Result<void> visit_dependents() {
    if (!dependents_) return {};
    for (;;) {
      std::vector<std::string> next = TRY(dependents_->take(store_, decided_));
      std::erase_if(next, [&](const std::string& locator) { return !is_walked_transcript(locator); });
      if (next.empty()) return {};
      // A failure among them then rolls back none of the files before.
      TRY(group_.commit());
      decided_.insert(next.begin(), next.end());
      TRY(visit_all(next));
    }
  }

  /// Whether a walk of the whole root would find the file of this locator.
  bool is_walked_transcript(const std::string& locator) const {
    return path_is_within(locator, root_) && TRANSCRIPT_NAMES.passes(locator) &&
           !is_claude_subagent_journal(root_, locator) && is_regular_file(locator);
  }

  /// The rows of a transcript that is gone stay.
  Result<void> forget_vanished(std::string_view locator) {
    if (is_claude_subagent_journal(root_, locator)) {
      TRY(relocate_claude_journal_rows(store_, locator));
    } else {
      complete_ = false;
    }
    return delete_transcript_cursor(store_, {SOURCE, locator});
  }

  /// The files share their transactions, and so do the notes that the planner takes of settled files. The first
  /// decision is taken before, when the planner may still list what it needs to know of all files at once.
  Result<void> visit(std::string_view path) {
    const ReadDecision decision = TRY(planner_.decide(path));
    TRY(group_.open());
    if (decision == ReadDecision::Skip) return {};
    return group_.write_file([&] { return visit(path, decision); });
  }

  Result<void> visit(std::string_view path, ReadDecision decision) {
    if (decision == ReadDecision::ContinuityOnly) return refresh_continuity(path);

    const bool had_cursor = TRY(transcript_cursor_exists(store_, {SOURCE, path}));
    ClaudeCursor cursor = TRY(load_claude_cursor(store_, path));
    if (!probe_transcript_readable(path)) return skip_unreadable(path, cursor, had_cursor);
    if (decision == ReadDecision::Restart && had_cursor) {
      cursor = rewound(cursor);
      TRY(cursor.holds_records() ? save_claude_cursor(store_, path, cursor)
                                 : delete_transcript_cursor(store_, {SOURCE, path}));
    }
    restarted_ = decision == ReadDecision::Restart;
    return read(path, std::move(cursor), had_cursor);
  }

  Result<void> refresh_continuity(std::string_view path) {
    const auto evidence = TRY(parse_claude_continuity(path));
    return sql::atomically(store_, [&] { return record_continuity_evidence(store_, SOURCE, path, evidence); });
  }

  Result<void> skip_unreadable(std::string_view path, const ClaudeCursor& cursor, bool had_cursor) {
    print_warning("  [claude-sessions] could not open {} (skipped)", utf8_lossy(path));
    if (!had_cursor) return {};
    complete_ = false;
    holding_ |= cursor.holds_records();
    return cursor.holds_records() ? Result<void>() : delete_transcript_cursor(store_, {SOURCE, path});
  }

  Result<void> read(std::string_view path, ClaudeCursor cursor, bool had_cursor) {
    ++files_read_;
    prepared_.reset();
    const kit::InheritedPart copied = cursor.state.scan ? cursor.state.scan->fold.inherited : kit::InheritedPart();
    auto identity = read_identity(path, cursor.state.scan);
    if (identity && !identity->undecodable) {
      if (copied_part_grew_over_read_records(copied, identity->fold.inherited, cursor)) {
        cursor = records_rewound(cursor);
        restarted_ = true;
      }
      return write(path, *identity, std::move(cursor));
    }
    if (!identity && identity.error().is(ErrorKind::Cancelled)) return fail(identity.error());

    if (had_cursor) complete_ = false;
    if (!identity) {
      print_warning("  [claude-sessions] could not read {}: {}", utf8_lossy(path), identity.error());
      note_failure(identity.error());
      return {};
    }
    const Error error(fmt::format("could not read claude transcript {}: no record decoded", utf8_lossy(path)));
    print_warning("  [claude-sessions] {}", error);
    note_failure(error);
    return delete_transcript_cursor(store_, {SOURCE, path});
  }

  /// While this transcript is written, the next one is read on another thread if it has no cursor yet, and the rows
  /// of its records are worked out there too.
  Result<ClaudeIdentityRead> read_identity(std::string_view path, std::optional<ClaudeScanState>& scan) {
    auto ahead = scan ? std::nullopt : read_ahead_.take(path, scan, prepared_);
    if (index_ + 1 < paths_.size() && !TRY(transcript_cursor_exists(store_, {SOURCE, paths_[index_ + 1]}))) {
      read_ahead_.offer(paths_[index_ + 1]);
    }
    return ahead ? std::move(*ahead) : read_claude_transcript_identity(path, scan);
  }

  void note_failure(const Error& error) {
    if (!first_error_) first_error_ = error;
  }

  Result<void> write(std::string_view path, ClaudeIdentityRead& identity, ClaudeCursor cursor) {
    const ClaudeMetaFold& fold = identity.fold;
    if (!non_empty(fold.session_id)) return save_claude_cursor(store_, path, cursor);

    if (dependents_) {
      if (auto stood_for = TRY(stored_session_raw_path(store_, {SOURCE, *fold.session_id}))) {
        dependents_->note(std::move(*stood_for));
      }
    }
    auto unit = TRY(SweepWriteTransaction::begin(store_));
    const bool is_subagent = is_subagent_transcript(fold, path);
    RecordReadOptions options{.on_line = [&] { return unit.rotate(); },
                              .on_skipped_line = [&](uint64_t offset) { report_skipped_line(path, offset); },
                              .parsed = std::move(identity.lines),
                              .prepared = is_subagent ? nullptr : std::exchange(prepared_, nullptr)};
    const auto ingest = is_subagent ? ingest_subagent : ingest_session;
    const auto report = TRY(ingest(context_, path, identity, std::move(cursor), std::move(options)));
    // Read again from its start, the transcript holds all that the session now has of it.
    if (!is_subagent && restarted_) excuse_loss(context_, *fold.session_id);
    if (!is_subagent) ++sessions_updated_;
    holding_ |= !report.in_progress_messages.empty();
    return unit.commit();
  }

  Result<void> finish() {
    TRY(group_.commit());
    context_.state.set(HOLDING_RECORDS,
                       holding_ || (!covers_root_ && sync_state_claude_holding_records(context_.state)));
    if (complete_) mark_read_upgrades_done(context_.state);
    TRY(reconcile_claude_continuity(store_));
    if (complete_) mark_reconciled_upgrades_done(context_.state);
    if (!complete_ && context_.scope.all) context_.problems.add();
    if (files_read_ > 0) {
      print_notice("  [claude-sessions] scanned {} files, {} sessions updated", files_read_, sessions_updated_);
    }
    if (first_error_) return fail(*first_error_);
    return {};
  }

  SweepContext& context_;
  const std::string root_;
  sql::Connection& store_ = context_.store;
  ReadPlanner planner_{context_, root_};
  SweepWriteGroup group_{store_, FileIsolation::Rewind};
  std::span<const std::string> paths_;
  size_t index_ = 0;
  /// Under a filter that selects part of the root: what the sweep writes leads to, and the locators decided so far.
  std::optional<DependentTranscripts> dependents_;
  std::set<std::string, std::less<>> decided_;
  IdentityReadAhead read_ahead_;
  /// The rows of the transcript being visited, if they were worked out ahead.
  std::unique_ptr<PreparedRecords> prepared_;
  /// A sweep of part of the root, such as of the files that changed since the last clean sweep, leaves the rest as it
  /// was: what the holding flag said of the other files stands, and no upgrade is claimed done for files not read.
  const bool covers_root_ =
      !root_is_outside(context_.path_filter, root_) && !root_partially_selected(context_.path_filter, root_);
  /// Every transcript that is known has been seen.
  bool complete_ = covers_root_;
  bool holding_ = false;
  /// The transcript being visited is read from its start.
  bool restarted_ = false;
  uint64_t files_read_ = 0;
  uint64_t sessions_updated_ = 0;
  std::optional<Error> first_error_;
};

/// Sessions that were once read under a root that is gone cannot be repaired.
void note_missing_root(SweepContext& context, std::string_view root) {
  const auto lies_in_root = [&](const json::Member& entry) { return path_is_within(entry.key, root); };
  if (context.scope.all && std::ranges::any_of(context.state["claude_sessions_v3"].members(), lies_in_root)) {
    context.problems.add();
  }
  context.state.set(HOLDING_RECORDS, false);
}

/// Answers no rows: a sync counts only the prompts that the history adds.
Result<uint64_t> claude_transcript_sweep(SweepContext& context) {
  std::string root = projects_root(context.roots.home);
  if (!path_exists(root)) {
    note_missing_root(context, root);
    return 0;
  }
  for (const std::string_view section : LEGACY_SECTIONS) context.state.take(section);
  // Only a sweep of every transcript finishes an upgrade, and the transcripts that did not change still hold rows that
  // it concerns: handed the files that changed, the sweep takes them all while one is pending.
  std::optional<ScopedValue<PathFilter>> every_file;
  if (context.path_filter && has_pending_upgrades(context.state)) every_file.emplace(context.path_filter, PathFilter());
  TRY(TranscriptSweep(context, std::move(root)).run());
  return 0;
}

std::vector<InventoryRecord> history_inventory(const ProviderRoots& roots) {
  return inventory_of_files({history_path(roots.home)});
}

constexpr SweepPhase PHASES[] = {
    {.phase = "claude-history", .outcome = SOURCE, .run = import_prompt_history_file},
    {.phase = SOURCE, .outcome = "claude-metadata", .run = claude_transcript_sweep},
};

constexpr std::string_view GENERATION_STAMPS[] = {"claude_record_attribution_1", "claude_delegation_capture_v1",
                                                  "claude_trailing_hold_v1", "claude_standalone_records_v1"};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{
    .phases = PHASES,
    .replay = Replay::Events,
    .root_variable = ROOT_VARIABLE,
    .generation_stamps = GENERATION_STAMPS,
    .extra_inventory = history_inventory,
    .has_pending_work = sync_state_claude_holding_records,
    .sweeps_changed_files = true,
};

}  // namespace zarvick::claude
