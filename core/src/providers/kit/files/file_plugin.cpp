/*
 * Takes session files from discovery or a hydration request to stored rows, with one `write` for
 * both. A sweep captures the files that their stamps do not let it skip, maps them with `to_rows`
 * away from the store, and writes them in groups. A hydration calls `acquire`, which checks the
 * session id, and then `write_snapshot`. The partial policy decides in `write` whether an
 * unfinished capture is committed.
 */
#include "providers/kit/files/file_plugin.h"

#include "ingest/sweep_write.h"
#include "json/write.h"
#include "providers/kit/files/file_stamps.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::kit {

struct FilePlugin::Normalized {
  SessionRows rows;
  /// A failure to map the capture counts only once it is clear that the capture is to be written.
  Result<void> mapped;
};

// The rows can hold hooks that refer to `snapshot.payload`, so the snapshot must live until they
// are written.
FilePlugin::Normalized FilePlugin::to_rows(const ProviderSnapshot& snapshot, std::string_view locator) const {
  Normalized session{.rows = {source_name(), identify(snapshot.payload, locator)}};
  session.mapped = normalize(snapshot.payload, session.rows);
  return session;
}

Result<uint64_t> FilePlugin::write(sql::Connection& store, Normalized& session, OnPartial on_partial) const {
  auto& rows = session.rows;
  const auto& protects = traits_.partial.protects;
  // Under `Skip` with no protected tables, a partial capture is held back. If tables are named and
  // the session has no row in them, it is committed as under `Merge`. The store is queried only
  // when that answer matters.
  const bool is_held_back = rows.is_partial() && on_partial != OnPartial::Merge &&
                            (protects.empty() || TRY(has_rows_in(store, rows.session(), protects)));
  // A failed mapping that is not held back passes the next two tests, goes through the collision
  // check, and fails at the end with its own error.
  if (!is_held_back && session.mapped) return commit_session(store, label(), traits_.commit, rows);
  if (is_held_back && on_partial == OnPartial::Defer) return 0;
  if (is_held_back && on_partial == OnPartial::Refuse) return fail("{}", traits_.partial.refusal);
  // A file that has taken another's id is reported as that, whatever else is wrong with it.
  if (traits_.commit.checks_collision) {
    TRY(check_native_id_collision(store, label(), rows.session().session_id, rows.path()));
  }
  if (!is_held_back) TRY(session.mapped);
  return 0;
}

/// One sweep of the plugin's files, each in a savepoint of its own and many to a transaction, or alone if large.
class FilePlugin::Sweep {
 public:
  Sweep(FilePlugin& plugin, SweepContext& context)
      : plugin_(plugin),
        traits_(plugin.traits_),
        context_(context),
        stamps_(context, plugin.source_name(), traits_.stamps_section, traits_.version_tag) {}

  Result<SweepReport> run() {
    const ProviderContext listing{context_.roots, context_.store, context_.path_filter};
    const auto candidates = TRY(plugin_.discover_candidates(listing, std::nullopt));
    stamps_.keep_only(candidates, context_.path_filter);
    for (const auto& candidate : candidates) TRY(visit(candidate));
    // Stamps are settled only after their group commits, so the last group must be committed
    // before `save`. An error on the way returns before `save`, which leaves the sync state's
    // stamps as they were.
    TRY(group_.commit());
    if (may_retire()) TRY(retire());
    stamps_.save();
    return SweepReport{.rows = new_prompts_, .unsettled = failed_ + partial_};
  }

 private:
  Result<void> visit(const DiscoveryCandidate& candidate) {
    TRY(group_.check_cancelled());
    const auto stamp = plugin_.sweep_stamp(context_.roots, candidate);
    if (!stamp) return give_up(candidate, stamp.error());
    if (TRY(stamps_.is_unchanged(candidate.locator, *stamp))) return {};
    const auto stored = store_session(candidate.locator, *stamp);
    if (stored) return {};
    // The stored stamp can equal the current one, as when the file was read only because its
    // session is in the sweep's scope. Left there, it would let the next sweep skip a file that
    // failed.
    stamps_.unsettle(candidate.locator);
    return give_up(candidate, stored.error());
  }

  Result<void> store_session(const std::string& locator, std::string_view stamp) {
    const auto snapshot = TRY(plugin_.capture(context_.roots, locator));
    auto session = plugin_.to_rows(snapshot, locator);
    // The row count tells the group how large this unit is.
    new_prompts_ += TRY(group_.write_unit(
        [&] { return plugin_.write(context_.store, session, traits_.partial.in_sweep); }, session.rows.rows().size()));
    if (session.rows.is_partial()) {
      // A partial file must be read again even if its stamp stays the same. It is counted apart
      // from failures, because `may_retire` treats the two differently.
      stamps_.unsettle(locator);
      ++partial_;
    } else {
      // The step can run after this call has returned, so it holds its own copies of the locator,
      // stamp and id.
      group_.after_commit(
          [this, locator, stamp = std::string(stamp), id = std::string(session.rows.session().session_id)] {
            stamps_.settle(locator, stamp, id);
          });
      context_.problems.sessions.insert(session.rows.session().owned());
    }
    return {};
  }

  // Success here means that the failure was reported, and `run` goes on to the next file. Only a
  // failure to report ends the sweep.
  Result<void> give_up(const DiscoveryCandidate& candidate, const Error& error) {
    ++failed_;
    return plugin_.report_failure(context_.store, candidate.locator, error);
  }

  /// A sweep of the files that changed retires only theirs: the others are as the last clean sweep left them. A
  /// narrower selection proves nothing of the rest.
  Result<void> retire() {
    if (!context_.path_filter) return plugin_.retire(context_.store, context_.roots);
    return plugin_.retire_among(context_.store, context_.roots, *context_.path_filter);
  }

  // With no failed and two partial files, `NoFailure` retires and `AllSettled` does not. With one
  // failed file neither does, while `Always` still would.
  bool may_retire() const {
    if (context_.path_filter && !traits_.sweeps_changed_files) return false;
    if (traits_.retires == RetireWhen::Never) return false;
    if (traits_.retires == RetireWhen::Always) return true;
    return failed_ == 0 && (partial_ == 0 || traits_.retires == RetireWhen::NoFailure);
  }

  FilePlugin& plugin_;
  // Must stay above `stamps_`: members are initialized in the order of declaration, and the
  // section and version tag are read from here.
  const FileTraits& traits_;
  SweepContext& context_;
  FileStamps stamps_;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{context_.store, FileIsolation::Savepoint};
  uint64_t new_prompts_ = 0;
  uint64_t failed_ = 0;
  uint64_t partial_ = 0;
};

Result<SweepReport> FilePlugin::sweep(SweepContext& context) { return Sweep(*this, context).run(); }

Result<ProviderSnapshot> FilePlugin::acquire(const ProviderRoots& roots, std::string_view session_id,
                                             std::string_view locator) {
  auto snapshot = TRY(fingerprinted_capture(roots, locator));
  if (identify(snapshot.payload, locator).id != session_id) return fail("{}", traits_.identity_changed);
  return snapshot;
}

// Sweeps call `capture` directly, so they do not pay for hashing the payload.
Result<ProviderSnapshot> FilePlugin::fingerprinted_capture(const ProviderRoots& roots, std::string_view locator) {
  auto snapshot = TRY(capture(roots, locator));
  if (snapshot.fingerprint.empty()) snapshot.fingerprint = json::fingerprint(snapshot.payload);
  return snapshot;
}

Result<AdapterOutput> FilePlugin::write_snapshot(const HydrationAdapterContext& context,
                                                 const ProviderSnapshot& snapshot) {
  auto session = to_rows(snapshot, context.evidence.transcript_path);
  const auto new_prompts = TRY(write(context.store, session, traits_.partial.in_hydration));
  AdapterOutput output;
  output.report.records_parsed = snapshot.records;
  TRY(amend_hydration(context, snapshot, new_prompts, output));
  // The diagnostic is added whether the partial capture was merged or skipped. Under `Refuse` this
  // point is reached only when no protected table had a row of the session.
  if (session.rows.is_partial() && !traits_.partial.code.empty()) {
    output.diagnostics.push_back({.code = std::string(traits_.partial.code),
                                  .message = std::string(traits_.partial.message),
                                  .source_bytes = snapshot.bytes,
                                  .records_parsed = snapshot.records});
  }
  return output;
}

// A payload without a string "sid" gets an empty id, not an error.
NativeSession FilePlugin::identify(const json::Value& payload, std::string_view locator) const {
  return {.id = std::string(payload["sid"].string().value_or("")),
          .path = std::string(payload["path"].string().value_or(locator)),
          .partial = !payload["partial"].is_false()};
}

Result<std::string> FilePlugin::sweep_stamp(const ProviderRoots&, const DiscoveryCandidate& candidate) {
  return candidate.stamp;
}

Result<void> FilePlugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  return retire_missing_known_files(store, roots, source_name());
}

Result<void> FilePlugin::retire_among(sql::Connection& store, const ProviderRoots& roots,
                                      std::span<const std::string> paths) {
  return retire_missing_files_among(store, roots, source_name(), paths);
}

}  // namespace zarvick::kit
