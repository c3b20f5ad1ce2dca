#include "providers/codex/sqlite/sweep.h"

#include "base/cancellation.h"
#include "ingest/sweep_write.h"
#include "ingest/sync_state.h"
#include "providers/codex/sqlite/captured_rows.h"
#include "providers/codex/sqlite/catalog_owner.h"
#include "providers/codex/sqlite/discovery.h"
#include "providers/codex/sqlite/write_capture.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view CURSOR_SECTION = "codex_sqlite_sweep_cursor_v1";
constexpr size_t BATCH_LIMIT = 50;

struct SweepCursor : ThreadPosition {
  /// Of all sources when the pass began.
  std::optional<std::string> source_fingerprint;
  /// A thread of this pass has failed, so another pass must follow.
  bool retry_required = false;
  /// That pass is next; the position means nothing.
  bool restart = false;

  RECORD_FIELDS(updated_at_ms, thread_id, source_fingerprint, retry_required, restart)
  static constexpr json::Form JSON_FORM{.array_form = true, .defaulted = "source_fingerprint, retry_required, restart"};
};

std::optional<SweepCursor> read_sweep_cursor(const SyncState& state) {
  const json::Value& stored = state[CURSOR_SECTION];
  if (stored.is_object()) return ok(json::read<SweepCursor>(stored));
  return ok(json::parse_as<SweepCursor>(stored.string().value_or("")));
}

/// As a text, because the sync state merges objects member by member.
void write_sweep_cursor(SyncState& state, const std::optional<SweepCursor>& cursor) {
  state.set(CURSOR_SECTION, cursor ? json::Value(json::to_text(*cursor)) : json::Value());
}

/// Where the next sync goes on: after the page, from the top again when a pass with a failure has ended, or nowhere.
std::optional<SweepCursor> next_cursor(SweepCursor pass, const ThreadDiscoveryPage& page) {
  const bool has_ended = page.threads.size() < BATCH_LIMIT;
  if (!page.position || (has_ended && !pass.retry_required)) return std::nullopt;
  static_cast<ThreadPosition&>(pass) = *page.position;
  pass.restart = has_ended;
  if (has_ended) pass.retry_required = false;
  return pass;
}

thread_local SessionIds* selected_thread_ids = nullptr;
thread_local std::vector<std::string>* rollouts_beyond_filter = nullptr;

class CodexSweepScope : public Guard {
  SessionIds ids_;
  ScopedValue<SessionIds*> installed_{selected_thread_ids, &ids_};
  std::vector<std::string> rollouts_;
  ScopedValue<std::vector<std::string>*> installed_rollouts_{rollouts_beyond_filter, &rollouts_};
};

Result<uint64_t> capture_and_write(SweepContext& context, SweepWriteGroup& group, const CodexSqlitePair& pair,
                                   const Thread& thread) {
  const Capture capture = TRY(capture_codex_sqlite_thread(pair.roots, {pair.state_path, thread.id}));
  const CatalogOwnerScope owner(thread);
  return group.write_unit([&] { return write_codex_sqlite_capture(context.store, capture, pair.state_path, true); });
}

/// The outcome is incomplete when a thread has failed. A thread counts as swept, and its stamp is noted, only once its
/// rows are committed.
Result<void> capture_batch(SweepContext& context, SweepWriteGroup& group, const CodexSqlitePair& pair,
                           const Threads& threads, json::Object& stamps, CodexSqliteSweepOutcome& outcome) {
  uint64_t done = 0;
  for (const Thread& thread : threads) {
    report_sweep_phase("codex-sqlite", done++, threads.size());
    TRY(group.check_cancelled());
    // A capture that a rollout took over, or an older version took away, is written again while the databases find
    // the thread behind.
    const bool is_unchanged =
        stamps[thread.id].string() == thread.stamp() && TRY(has_codex_capture(context.store, thread.id));
    if (is_unchanged && !session_in_sweep_scope(context.scope, {SOURCE, thread.id})) continue;

    if (const auto prompts = capture_and_write(context, group, pair, thread)) {
      group.after_commit([&stamps, &outcome, &thread, prompts = *prompts] {
        stamps.set(thread.id, thread.stamp());
        outcome.swept_thread_ids.push_back(thread.id);
        outcome.prompts_added += prompts;
      });
    } else {
      TRY(skip_thread(prompts.error(), "SQLite thread", thread.id));
      outcome.incomplete = true;
    }
  }
  return {};
}

Result<CodexSqliteSweepOutcome> sweep_page(SweepContext& context, const CodexSqlitePair& pair,
                                           const ThreadDiscoveryPage& page) {
  if (selected_thread_ids) {
    for (const Thread& thread : page.threads) selected_thread_ids->insert(thread.id);
  }
  // A copy: a cancelled batch hands no thread on to be named, so none of its threads may count as done.
  json::Object stamps = context.state.entries(STAMPS_SECTION);
  context.state.forget_paths(STAMPS_SECTION, stamps, page.complete_rollout_ids);
  CodexSqliteSweepOutcome outcome;
  // Many small threads would otherwise cost a commit each.
  SweepWriteGroup group(context.store, FileIsolation::Savepoint);
  TRY(group.run_and_commit([&] { return capture_batch(context, group, pair, page.threads, stamps, outcome); }));
  context.state.set(STAMPS_SECTION, std::move(stamps));
  return outcome;
}

}  // namespace

Result<CodexSqliteSweepOutcome> codex_sqlite_sweep(SweepContext& context, const CodexSqlitePair& pair) {
  const auto stored = read_sweep_cursor(context.state);
  const auto after = stored && !stored->restart ? std::optional<ThreadPosition>(*stored) : std::nullopt;
  const ThreadDiscoveryPage page = TRY(discover_codex_threads(pair, after, BATCH_LIMIT));
  CodexSqliteSweepOutcome outcome = TRY(sweep_page(context, pair, page));

  SweepCursor pass = stored.value_or(SweepCursor{.source_fingerprint = context.source_fingerprint});
  pass.retry_required |= outcome.incomplete;
  const auto next = next_cursor(pass, page);
  write_sweep_cursor(context.state, next);
  // A thread that changed while the pass was under way has moved to the part that it had already walked.
  const bool sources_changed = context.source_fingerprint && pass.source_fingerprint != context.source_fingerprint;
  outcome.incomplete = next || pass.retry_required || sources_changed;
  return outcome;
}

bool is_pass_under_way(const SyncState& state) { return read_sweep_cursor(state).has_value(); }

void abandon_pass(SyncState& state) { write_sweep_cursor(state, std::nullopt); }

std::string codex_sqlite_fingerprint() {
  return fmt::format("codex-sqlite-v1:{}:{}", BATCH_LIMIT, codex_sqlite_max_age_days());
}

std::unique_ptr<Guard> begin_sweep_scope() { return std::make_unique<CodexSweepScope>(); }

void note_rollout_beyond_filter(std::string_view path) {
  if (rollouts_beyond_filter) rollouts_beyond_filter->emplace_back(path);
}

std::vector<std::string> rollouts_swept_beyond_filter() {
  return rollouts_beyond_filter ? *rollouts_beyond_filter : std::vector<std::string>();
}

Result<Threads> list_swept_codex_sqlite_threads(const CodexSqlitePair& pair) {
  if (!selected_thread_ids) return Threads();
  return list_incomplete_threads(pair, *selected_thread_ids);
}

Result<Threads> list_codex_sqlite_thread_candidates(const CodexSqlitePair& pair) {
  if (selected_thread_ids) return list_incomplete_threads(pair, *selected_thread_ids);
  return TRY(discover_codex_threads(pair, std::nullopt, SAFETY_LIMIT + 1)).threads;
}

}  // namespace zarvick::codex
