#include "providers/codex/rollout/sweep.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/output.h"
#include "ingest/presence.h"
#include "ingest/source_files.h"
#include "ingest/sweep_write.h"
#include "ingest/sync_state.h"
#include "providers/codex/rollout/continuity.h"
#include "providers/codex/rollout/entry.h"
#include "providers/codex/rollout/ingest.h"
#include "providers/codex/rollout/read_decision.h"
#include "providers/codex/roots.h"
#include "providers/codex/sqlite/sweep.h"
#include "providers/kit/reading.h"
#include "sql/atomically.h"
#include "transcript/file.h"
#include "transcript/read.h"
#include "transcript/read_ahead.h"
#include "transcript/status_memo.h"

namespace zarvick::codex {
namespace {

/// A rollout's key in the sync state and the store, which is its path unless that is no UTF-8.
std::string_view key_of(std::string_view path, std::string& lossy) {
  if (is_valid_utf8(path)) return path;
  lossy = utf8_lossy(path);
  return lossy;
}

/// Of the section's entries, the share that may be set in place.
constexpr size_t FEW_OF_ENTRIES = 16;

/// Prompts that an earlier numbering stored would stay beside the ones that are about to be written.
Result<void> drop_stored_prompts(sql::Connection& store, const CodexRolloutMeta& meta) {
  TRY(drop_location_rows(store, "session_events", "source = 'codex' AND session_id = ? AND +role = 'user'",
                         {meta.session_id}));
  if (meta.names_parent()) return {};
  return store.execute("DELETE FROM history WHERE source = 'codex' AND session_id = ?", meta.session_id);
}

class RolloutSweep {
 public:
  RolloutSweep(SweepContext& context, std::string_view home, SessionPlaces& places, SessionIds& touched)
      : context_(context),
        home_(home),
        places_(places),
        touched_(touched),
        follows_threads_(std::ranges::any_of(rollout_roots(home), [&](const std::string& root) {
          return rollouts_named_within(context.path_filter, root).has_value();
        })) {
    if (const json::Object* stored = context.state[ROLLOUTS_SECTION].object()) {
      stored_ = stored;
      entries_changed_ = false;
    }
  }

  Result<void> sweep_root(const std::string& root) {
    const PathFilter& filter = context_.path_filter;
    const auto named = rollouts_named_within(filter, root);
    const Paths known = named ? known_among(*named) : known_paths_within(root);
    const bool exists = path_exists(root);
    const bool misses_known_files = !known.empty() && (!exists || root_is_outside(filter, root));
    if (misses_known_files || root_partially_selected(filter, root)) complete_ = false;
    if (!exists) return {};

    const Paths paths = TRY(collect_codex_rollouts(root, filter));
    forget(collect_vanished_codex_rollouts(known, root, paths, filter));
    return visit_all(paths);
  }

  /// Under a filter that names rollouts, as a sync that hands the sweep only the files that changed does, the rest are
  /// as the last sweep left them, except where a read changed what they rest on: the rows of their thread, which may
  /// lose its events or evidence when a rollout turns out to be a subagent's or is read again from its start. So the
  /// other rollouts of each thread that was read are decided too, as a sweep of every file would decide them after the
  /// read. The sync state's entries are what names a rollout's thread.
  Result<void> sweep_rollouts_of_threads() {
    if (!follows_threads_) return {};
    while (!unfollowed_threads_.empty()) {
      const SessionIds threads = std::exchange(unfollowed_threads_, {});
      for (const std::string& root : rollout_roots(home_)) TRY(visit_all(TRY(rollouts_of(threads, root))));
    }
    return {};
  }

  /// For the threads that another step wrote after the rollouts were swept.
  Result<void> sweep_rollouts_of(const SessionIds& threads) {
    complete_ = false;
    follows_threads_ = true;
    for (const std::string& thread : threads) follow(thread);
    return sweep_rollouts_of_threads();
  }

  Result<uint64_t> finish() {
    places_.store_in(context_.state);
    forget(unreadable_);
    store_entries();
    TRY(sql::atomically(store_, [&] { return reconcile_pending_continuity(store_, CONTINUITY); }));
    if (complete_) OpenUpgrades::close_all(context_.state);
    if (!complete_ && context_.scope.all) context_.problems.add();
    if (files_scanned_ > 0) {
      print_notice("  [codex-rollouts] scanned {} files; +{} prompts, +{} events", files_scanned_, prompts_, events_);
    }
    return prompts_;
  }

 private:
  /// The entries as the sweep found them: the section itself until one must be forgotten.
  const json::Object& entries() const {
    static const json::Object NONE;
    return copy_ ? *copy_ : stored_ ? *stored_ : NONE;
  }

  /// The rollouts that the filter names and that the sweep found before.
  Paths known_among(const Paths& named) const {
    Paths paths;
    std::string lossy;
    for (const std::string& path : named) {
      if (entries()[key_of(path, lossy)].is_present()) paths.emplace_back(key_of(path, lossy));
    }
    return paths;
  }

  /// The rollouts below the root, other than those the sweep has visited, whose entries name one of the threads and
  /// whose files the root's walk found. One whose file is not found is left to the sweep that vanished files bring.
  Result<Paths> rollouts_of(const SessionIds& threads, std::string_view root) const {
    const SharedPaths found = TRY(recall_codex_rollouts(root));
    Paths paths;
    for (const auto& [key, value] : entries()) {
      const auto entry = RolloutEntry::of(value);
      if (!entry || !entry->session || !threads.contains(*entry->session) || visited_.contains(key)) continue;
      if (path_is_within(key, root) && std::ranges::binary_search(*found, key, PathLess())) paths.push_back(key);
    }
    for (const std::string& path : paths) note_rollout_beyond_filter(path);
    return paths;
  }

  Result<void> visit_all(const Paths& paths) {
    tallies_.clear();
    TRY(group_.visit_each(paths.size(), [&](size_t index) -> Result<void> {
      count_from(index);
      report_sweep_phase(SOURCE, index, paths.size());
      TRY(group_.check_cancelled());
      std::optional<ParsedLines> parsed = read_ahead_.take(paths[index]);
      offer_next(paths, index);
      return visit(paths[index], parsed);
    }));
    report_sweep_phase(SOURCE, paths.size(), paths.size());
    return group_.commit();
  }

  /// Notes a thread whose rows the visit of a rollout may have changed.
  void follow(std::string_view thread) {
    if (follows_threads_ && followed_threads_.emplace(thread).second) unfollowed_threads_.emplace(thread);
  }

  Paths known_paths_within(std::string_view root) const {
    Paths paths;
    for (const auto& entry : entries()) {
      if (path_is_within(entry.key, root)) paths.push_back(entry.key);
    }
    return paths;
  }

  /// What the files of a root add to the sweep's findings, as it was before each. The files that a failure rolls back
  /// are visited again, and must not count twice.
  struct Tally {
    size_t entries = 0;
    size_t unreadable = 0;
    uint64_t files_scanned = 0;
    uint64_t prompts = 0;
    uint64_t events = 0;
  };

  void count_from(size_t index) {
    if (index < tallies_.size()) {
      planner_.forget_listings();
      const Tally& before = tallies_[index];
      new_entries_.erase(new_entries_.begin() + static_cast<ptrdiff_t>(before.entries), new_entries_.end());
      unreadable_.resize(before.unreadable);
      files_scanned_ = before.files_scanned;
      prompts_ = before.prompts;
      events_ = before.events;
      tallies_.resize(index);
    }
    tallies_.push_back({new_entries_.size(), unreadable_.size(), files_scanned_, prompts_, events_});
  }

  /// The rows of a rollout that is gone stay.
  void forget(const Paths& paths) {
    if (paths.empty()) return;
    complete_ = false;
    entries_changed_ = true;
    if (!copy_) copy_ = entries();
    context_.state.forget_paths(ROLLOUTS_SECTION, *copy_, paths);
  }

  /// A sync in which no rollout changed leaves the section as it was loaded; one in which a few did changes only
  /// their entries.
  void store_entries() {
    if (!entries_changed_ && new_entries_.empty()) return;
    // An entry is written whole, and one of the stamp alone takes the thread away from the one before it.
    context_.state.replace_changed_entries(ROLLOUTS_SECTION);
    // Setting an entry moves those after it, so only a few are set in place.
    if (!entries_changed_ && stored_ && new_entries_.size() * FEW_OF_ENTRIES <= stored_->size()) {
      json::Object& stored = context_.state.entries(ROLLOUTS_SECTION);
      for (auto& [key, value] : new_entries_) stored.set(key, std::move(value));
      return;
    }
    std::vector<json::Member> merged;
    if (copy_) {
      std::ranges::move(*copy_, std::back_inserter(merged));
    } else {
      std::ranges::copy(entries(), std::back_inserter(merged));
    }
    std::ranges::move(new_entries_, std::back_inserter(merged));
    context_.state.set(ROLLOUTS_SECTION, json::Object(std::move(merged)));
  }

  Result<void> visit(const std::string& path, std::optional<ParsedLines>& parsed) {
    std::string lossy;
    const std::string_view key = key_of(path, lossy);
    // A listed rollout that cannot be stamped, such as a link that leads nowhere, fails the sweep; no row is withdrawn.
    const FileStat status = TRY(recall_transcript_status(path));
    const std::string stamp = file_source_stamp(status);
    const json::Value& stored = entries()[key];
    const auto entry = RolloutEntry::of(stored);
    const bool is_unchanged = entry && entry->stamp == stamp;
    if (follows_threads_) visited_.emplace(key);
    if (entry && entry->session) follow(*entry->session);
    // A pipe, a socket or a device holds no rollout: it is passed over unopened, and in silence.
    if (status.is_special()) return set_aside(stored, key);
    if (is_unchanged && !TRY(planner_.must_read_again(path, key, *entry))) return {};
    if (!probe_transcript_readable(path)) {
      kit::report_unreadable(SOURCE, path, Error("it cannot be opened"));
      return set_aside(stored, key);
    }

    const auto meta = read_codex_rollout_meta(path);
    if (meta) follow(meta->session_id);
    if (meta) TRY(ingest(path, *meta, is_unchanged ? std::nullopt : entry, parsed));
    new_entries_.push_back({std::string(key), rollout_entry(stamp, meta)});
    return {};
  }

  /// A rollout that is not read; its entry, if it has one, is forgotten at the end.
  Result<void> set_aside(const json::Value& stored, std::string_view key) {
    if (stored.is_present()) unreadable_.emplace_back(key);
    return {};
  }

  /// While one rollout is folded, the next is parsed on another thread if the sweep has not met it before.
  void offer_next(const Paths& paths, size_t index) {
    std::string lossy;
    if (index + 1 < paths.size() && !entries()[key_of(paths[index + 1], lossy)].is_present()) {
      read_ahead_.offer(paths[index + 1]);
    }
  }

  Result<void> ingest(std::string_view path, const CodexRolloutMeta& meta,
                      const std::optional<RolloutEntry>& entry_to_resume, std::optional<ParsedLines>& parsed) {
    ++files_scanned_;
    if (!meta.names_parent()) {
      places_.remember(meta.session_id, meta.cwd, meta.git_branch);
      touched_.insert(meta.session_id);
      return group_.write_file([&] { return write(path, meta, entry_to_resume, parsed); });
    }
    places_.forget(meta.session_id);
    auto written = group_.write_file([&] { return write(path, meta, entry_to_resume, parsed); });
    // Even a subagent that cannot be read must not pass for a session of its own.
    if (!written) (void)sql::atomically(store_, [&] { return unlist_subagent(store_, meta.session_id); });
    return written;
  }

  Result<void> write(std::string_view path, const CodexRolloutMeta& meta,
                     const std::optional<RolloutEntry>& entry_to_resume, std::optional<ParsedLines>& parsed) {
    auto unit = TRY(SweepWriteTransaction::begin(store_));
    auto cursor = TRY(planner_.cursor_to_resume(path, entry_to_resume, meta));
    if (planner_.is_fresh()) TRY(drop_stored_prompts(store_, meta));
    const auto read = TRY(ingest_codex_rollout_file(store_, path, meta, std::move(cursor),
                                                    std::exchange(parsed, std::nullopt).value_or(ParsedLines())));
    if (meta.names_parent()) {
      TRY(file_under_parent(store_, path, meta));
    } else {
      TRY(write_rollout_session_row(store_, path, meta, read));
      TRY(write_derived_columns(store_, meta.session_id, read));
    }
    TRY(record_codex_continuity(store_, path));

    if (read.read_from_start) context_.problems.sessions.insert(meta.session().owned());
    prompts_ += read.messages.prompts_added;
    events_ += read.events_written;
    return unit.commit();
  }

  SweepContext& context_;
  const std::string_view home_;
  SessionPlaces& places_;
  SessionIds& touched_;
  sql::Connection& store_ = context_.store;
  ReadPlanner planner_{context_, places_};
  /// The rollouts that are read share their transactions.
  SweepWriteGroup group_{store_, FileIsolation::Rewind};
  /// The lines of the next rollout, parsed on another thread while this one is folded.
  TranscriptReadAhead<ParsedLines> read_ahead_{parse_held_lines};
  std::vector<Tally> tallies_;
  /// By path, the section as the sync state holds it. Neither the entries nor the new ones reach the sync state before
  /// the sweep has ended well, so a sweep that must forget some keeps a copy.
  const json::Object* stored_ = nullptr;
  std::optional<json::Object> copy_;
  /// Whether the entries differ from the section in the sync state, which a sweep writes even when it found none.
  bool entries_changed_ = true;
  std::vector<json::Member> new_entries_;
  Paths unreadable_;
  /// Every rollout that is known has been seen.
  bool complete_ = true;
  /// Whether the sweep reads only rollouts that a filter names, and so must follow the threads that it reads.
  bool follows_threads_;
  SessionIds followed_threads_;
  /// Those whose other rollouts are still to be decided.
  SessionIds unfollowed_threads_;
  std::set<std::string, std::less<>> visited_;
  uint64_t files_scanned_ = 0;
  uint64_t prompts_ = 0;
  uint64_t events_ = 0;
};

}  // namespace

Result<uint64_t> codex_rollout_sweep(SweepContext& context, std::string_view home, SessionPlaces& places,
                                     SessionIds& touched) {
  RolloutSweep sweep(context, home, places, touched);
  for (const std::string& root : rollout_roots(home)) TRY(sweep.sweep_root(root));
  TRY(sweep.sweep_rollouts_of_threads());
  return sweep.finish();
}

Result<uint64_t> codex_rollouts_of_threads_sweep(SweepContext& context, std::string_view home, SessionPlaces& places,
                                                 SessionIds& touched, const SessionIds& threads) {
  if (threads.empty()) return 0;
  RolloutSweep sweep(context, home, places, touched);
  TRY(sweep.sweep_rollouts_of(threads));
  return sweep.finish();
}

}  // namespace zarvick::codex
