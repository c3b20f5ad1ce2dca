/*
 * Sweeps a source's sessions one by one, reading only those whose stamp changed, that are due, or
 * that the store has lost. `sweep_sessions` lists the main files and hands them to a `Sweep`,
 * which compares each path's stamp with its entry in the sync state and then skips the session or
 * reads and writes it. The writes share a `SweepWriteGroup`, and the new entries are saved after
 * it has committed.
 */
#include "providers/kit/session_sweep.h"

#include "base/file.h"
#include "base/output.h"
#include "base/text.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "providers/kit/state_section.h"
#include "sweep/source_summary.h"

namespace zarvick::kit {
namespace {

json::Object written_entry(std::string_view stamp, const WrittenSession& written) {
  json::Object entry{{"evidence", written.has_evidence}, {"session", written.session_id}, {"stamp", stamp}};
  // Left out when unknown; `is_still_stored` then also accepts a marker or an edge as proof.
  if (written.has_events) entry.set("transcript_events", *written.has_events);
  return entry;
}

class Sweep {
 public:
  Sweep(const SessionSweep& source, SweepContext& context) : source_(source), context_(context) {}

  Result<uint64_t> run(const Paths& paths) {
    TRY(group_.run_and_commit([&] { return visit_all(paths); }));
    // Must follow the commit: entries saved earlier could vouch for sessions that the store never
    // received. When the group fails, the old entries stand and changed sessions are visited
    // again.
    entries_.save();
    return finish_source_summary(summary_, source_.source, source_.session_noun, source_.unit_noun);
  }

 private:
  Result<void> visit_all(const Paths& paths) {
    uint64_t done = 0;
    for (const std::string& path : paths) {
      report_sweep_phase(source_.source, done++, paths.size());
      TRY(group_.check_cancelled());
      TRY(visit(path));
    }
    report_sweep_phase(source_.source, done, paths.size());
    return {};
  }

  Result<void> visit(std::string_view path) {
    const std::string key = utf8_lossy(path);
    // Taken before the read, so a file that changes during the read keeps the older stamp in its
    // entry and is read again next time.
    const auto stamp = source_.stamp(path);
    if (stamp && TRY(can_skip(entries_[key], *stamp))) {
      ++summary_.indexed;
      return {};
    }
    ++summary_.changed;
    // The entry is left as it was, so a changed session that failed is tried again by the next
    // sweep.
    if (!stamp) return note_unreadable(key, stamp.error());
    const auto session = source_.read(path);
    if (!session) return note_unreadable(key, session.error());
    // Files without a session get only the stamp, which is enough to skip them until they change.
    // Unlike a failed read, a failed write ends the sweep.
    entries_.set(key, *session ? written_entry(*stamp, TRY(write(*session))) : json::Object{{"stamp", *stamp}});
    ++summary_.indexed;
    return {};
  }

  Result<bool> can_skip(const json::Value& entry, std::string_view stamp) {
    // An entry may be the bare stamp or an object that holds it. A path without an entry has
    // neither, so it is read.
    if (first_present(entry.string(), entry["stamp"].string()) != stamp) return false;
    const TextView session_id = non_empty(entry["session"].string());
    if (!session_id) return true;
    const SessionKey session{source_.source, *session_id};
    return !TRY(source_.is_due(context_, session)) && TRY(is_still_stored(session, entry));
  }

  Result<bool> is_still_stored(SessionKey session, const json::Value& entry) {
    // Such a session left only its catalog row, so looking for events or markers would have it
    // read again on each sweep.
    if (entry["evidence"].is_false()) return TRY(count_session_rows(store_, "sessions", session)) != 0;
    if (TRY(source_.has_events(store_, session))) return true;
    // The session had events and they are gone, so it counts as lost even if a marker or an edge
    // survives.
    if (entry["transcript_events"].is_true()) return false;
    if (TRY(has_session_markers(store_, session))) return true;
    return store_.has_row(
        "SELECT 1 FROM session_relationships WHERE source = ? AND parent_session_id = ? AND evidence_kind = ?",
        session.source, session.session_id, source_.edge_evidence_kind);
  }

  Result<WrittenSession> write(const SessionWrite& session) {
    WrittenSession written = TRY(group_.write_unit([&] { return session(context_); }));
    summary_.rows += written.rows;
    ++summary_.sessions;
    return written;
  }

  Result<void> note_unreadable(std::string_view path, const Error& error) {
    // Passed on as an error; counted as an unreadable session, a cancellation would let the sweep
    // carry on.
    if (error.is(ErrorKind::Cancelled)) return fail(error);
    ++summary_.errors;
    context_.problems.add();
    print_warning("  [{}] unreadable session {}: {}", source_.source, utf8_lossy(path), error);
    return {};
  }

  const SessionSweep& source_;
  SweepContext& context_;
  // Declared before `group_`, which is built from it; members are initialised in order of
  // declaration.
  sql::Connection& store_ = context_.store;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{store_, FileIsolation::Savepoint};
  /// Saved only when every session has been visited.
  StateSection entries_{context_.state, source_.section};
  SourceSweepSummary summary_;
};

}  // namespace

Result<Paths> collect_main_files(std::string_view root, NameFilter names, const PathFilter& filter) {
  Paths paths = TRY(collect_selected_files(root, names, filter));
  if (!root_partially_selected(filter, root)) return paths;
  const std::string name = fmt::format("{}.{}", names.prefix, names.extension);
  for (std::string& path : collect_named_files_above_entries(*filter, root, name)) paths.push_back(std::move(path));
  // Several filter paths can lead to the same main file, which must be visited only once.
  sort_unique_paths(paths);
  return paths;
}

Result<uint64_t> sweep_sessions(const SessionSweep& source, SweepContext& context, std::string_view root) {
  if (path_exists(root)) return Sweep(source, context).run(TRY(source.list(root, context.path_filter)));
  // A missing root is no error, and it leaves the stored sessions and their entries alone.
  print_notice("  [{}] not found: {} (skipped)", source.source, utf8_lossy(root));
  return 0;
}

}  // namespace zarvick::kit
