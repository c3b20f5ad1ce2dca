#include "providers/cursor/sweep.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "ingest/sweep_write.h"
#include "providers/cursor/checkpoint.h"
#include "providers/cursor/descriptor.h"
#include "providers/cursor/roots.h"
#include "providers/cursor/writer.h"
#include "providers/kit/state_section.h"

namespace zarvick::cursor {
namespace {

struct WorkItem {
  const TranscriptRef& transcript;
  NewLines lines;
  /// Noted once the lines are committed.
  json::Value next_cursor;
};

/// Names on standard error, however quiet the sync, a transcript that the sweep passes over, given by its path as text.
void report_skipped(std::string_view path, const Error& error) {
  print_warning("  [cursor] skipping {}: {}", path, error);
}

/// Whether the file still begins with the bytes that were planned for.
Result<bool> is_as_planned(const WorkItem& item) {
  const TranscriptIdentity& planned = item.lines.identity;
  return TRY(identify_transcript(item.transcript.path, planned.prefix_len)) == planned;
}

class Sweep {
 public:
  explicit Sweep(SweepContext& context) : context_(context) {}

  Result<uint64_t> run(const TranscriptRefs& transcripts) {
    for (uint64_t done = 0; const TranscriptRef& transcript : transcripts) {
      report_sweep_phase(SOURCE, done++, transcripts.size());
      TRY(check_sweep_cancelled());
      TRY(prepare(transcript));
    }
    if (!work_.empty()) TRY(group_.run_and_commit([&] { return index_all(); }));
    cursors_.save();
    if (!transcripts.empty()) {
      print_notice("  [cursor] +{} rows from {} files{}", rows_, transcripts.size(),
                   errors_ == 0 ? "" : fmt::format(" ({} errors)", errors_));
    }
    return rows_;
  }

 private:
  Result<void> prepare(const TranscriptRef& transcript) {
    const std::string key = utf8_lossy(transcript.path);
    const auto plan = cursor_sweep_file(transcript.path, cursors_[key]);
    if (!plan) return skip(key, plan.error());
    json::Value next_cursor = plan->next_cursor ? file_cursor_to_json(*plan->next_cursor) : json::Value();
    if (plan->lines) {
      work_.push_back({transcript, *plan->lines, std::move(next_cursor)});
    } else if (plan->next_cursor) {
      cursors_.set(key, std::move(next_cursor));
    }
    return {};
  }

  Result<void> skip(std::string_view path, const Error& error) {
    if (error.is(ErrorKind::Cancelled)) return fail(error);
    ++errors_;
    context_.problems.add();
    report_skipped(path, error);
    return {};
  }

  /// A transcript that fails costs only itself: its cursor stays, so the next sync reads its lines again.
  Result<void> index_all() {
    return group_.visit_each(work_.size(), [&](size_t index) -> Result<void> {
      TRY(group_.check_cancelled());
      WorkItem& item = work_[index];
      auto indexed = index_as_planned(item);
      if (indexed || group_.is_rewinding()) return indexed;
      return skip(utf8_lossy(item.transcript.path), indexed.error());
    });
  }

  /// What it counts waits for the commit too, since a transcript whose rows were rolled back with others is written
  /// again.
  Result<void> index_as_planned(WorkItem& item) {
    if (path_exists(item.transcript.path) && !TRY(is_as_planned(item))) TRY(plan_again(item));
    const TranscriptSummary summary = TRY(group_.write_unit([&] { return index(item); }));
    group_.after_commit([this, key = utf8_lossy(item.transcript.path), cursor = item.next_cursor,
                         rows = summary.history_rows, unparsable = summary.unparsable_lines] {
      cursors_.set(key, cursor);
      rows_ += rows;
      errors_ += unparsable;
    });
    return {};
  }

  Result<void> plan_again(WorkItem& item) {
    const std::string key = utf8_lossy(item.transcript.path);
    const auto plan =
        TRY(with_context(plan_whole_transcript(item.transcript.path), "re-scan replaced Cursor transcript {}", key));
    item.next_cursor = file_cursor_to_json(*plan.next_cursor);
    item.lines = *plan.lines;
    return {};
  }

  Result<TranscriptSummary> index(const WorkItem& item) {
    const std::string name = utf8_lossy(item.transcript.path);
    const TranscriptRead read{.transcript = item.transcript,
                              .fallback_ms = item.lines.modified_ms,
                              .resume_offset = item.lines.start_offset,
                              .byte_limit = item.lines.end_offset};
    const auto summary =
        TRY(with_context(write_cursor_transcript(context_.store, read), "index Cursor transcript {}", name));
    if (!is_as_planned(item).value_or(false)) {
      TRY(check_sweep_cancelled());
      return fail("Cursor transcript {} was replaced while it was being indexed", name);
    }
    TRY(link_cursor_subagent(context_.store, item.transcript.path));
    return summary;
  }

  SweepContext& context_;
  /// Saved only once the rows are committed.
  kit::StateSection cursors_{context_.state, CURSORS_SECTION};
  std::vector<WorkItem> work_;
  /// One transaction for all would let one transcript's failure cost all the others. Transcripts grow large, as Claude
  /// Code's do, and on many small ones a savepoint each cost a sixth of a first sync.
  SweepWriteGroup group_{context_.store, FileIsolation::Rewind};
  uint64_t rows_ = 0;
  uint64_t errors_ = 0;
};

Result<uint64_t> sweep_cursor(SweepContext& context) {
  const std::string root = projects_root(context.roots.home);
  if (!path_exists(root)) return 0;
  const auto transcripts = TRY(with_context(discover_cursor_project(root, context.path_filter),
                                            "prepare Cursor transcripts from {}", utf8_lossy(root)));
  return Sweep(context).run(transcripts);
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = sweep_cursor}};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{.phases = PHASES};

}  // namespace zarvick::cursor
