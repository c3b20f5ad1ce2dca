/*
 * Lists, summarises, captures and stores the sessions that an assistant keeps in SQLite databases,
 * leaving their location and format to the plugin's virtual methods. Listings run through gather,
 * which finds the databases, calls one reader per path and decides whether a failure ends the
 * listing or is only counted. Whatever needs the contents of a database goes through
 * read_database, which checks the paths before the snapshot is opened. Rows for the store go
 * through commit, which fixes the order of the steps after the write.
 */
#include "providers/kit/database/database_plugin.h"

#include <algorithm>
#include <iterator>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "providers/kit/listing.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_rows.h"
#include "sql/foreign.h"
#include "transcript/locator.h"
#include "transcript/provider_snapshot.h"
#include "transcript/walk.h"

namespace zarvick::kit {
namespace {

// Takes the place of the history step in the policy that commit hands on, because commit runs the
// real step itself from the after_write hook.
Result<void> leave_history(sql::Connection&, SessionKey, const RowKeys&) { return {}; }

// IS NOT treats two nulls as equal and a null as different from a value, so a stored "/a" is
// cleared when the summary has no directory, while an unchanged row is not written. With <> the
// comparison with null would be null and the old directory would stay.
Result<void> replace_directory(sql::Connection& store, const SessionRows& rows) {
  return store.execute(
      "UPDATE sessions SET cwd = ?3, git_branch = ?4 "
      "WHERE source = ?1 AND session_id = ?2 AND (cwd, git_branch) IS NOT (?3, ?4)",
      rows.session().source, rows.session().session_id, rows.summary.cwd, rows.summary.git_branch);
}

}  // namespace

Result<FoundDatabases> configured_databases(const SourceDescriptor& source, const ProviderRoots& roots,
                                            const PathFilter& filter, void (*on_unreadable)(std::string_view path)) {
  FoundDatabases found;
  for (const auto& path : TRY(usable_roots(roots, source.source))) {
    TRY(check_sweep_cancelled());
    if (!database_is_selected(filter, path)) continue;
    const auto status = stat_path(path);
    // A root that does not exist is no failure and is not counted. Any other stat error falls
    // through to the unreadable branch, since the database may well be there.
    if (!status && status.error().is(ErrorKind::NotFound)) continue;
    if (status && status->is_regular() && ensure_locator_in_provider_root(source, path, roots)) {
      found.paths.push_back(path);
    } else {
      ++found.unreadable;
      if (on_unreadable) on_unreadable(path);
    }
  }
  sort_unique_paths(found.paths);
  return found;
}

std::vector<ProviderRoot> places_to_watch(std::vector<std::string> paths, std::string_view file_name) {
  sort_unique_paths(paths);
  std::vector<ProviderRoot> places;
  for (const auto& path : paths) places.push_back({absolute_normalized_path(path), std::string(file_name)});
  return places;
}

// A root "/home/a/data.db" becomes the place "/home/a" with the name "data.db". A root without a
// parent or a file name is left out.
std::vector<ProviderRoot> DatabasePlugin::configured_roots(const ProviderRoots& roots) const {
  std::vector<ProviderRoot> places;
  for (const auto& database : roots.configured_roots(source_name())) {
    const auto directory = parent_path(database);
    const auto name = file_name(database);
    if (directory && name) places.push_back({absolute_normalized_path(*directory), utf8_lossy(*name)});
  }
  return places;
}

Result<bool> DatabasePlugin::has_sidecar(const ProviderRoots& roots, std::string_view sidecar) const {
  return is_present_in_roots(traits_.descriptor, roots, sidecar);
}

Result<std::string> DatabasePlugin::label_of(const ProviderRoots& roots, std::string_view path) const {
  return root_label(roots, source_name(), path);
}

Result<void> DatabasePlugin::read_database(const ProviderRoots& roots, std::string_view path,
                                           const std::function<Result<void>(const Database&)>& read) const {
  TRY(check_sweep_cancelled());
  TRY(ensure_locator_in_provider_root(traits_.descriptor, path, roots));
  TRY(check_locator(roots, path));
  // Only a failure matters here; whether the sidecar exists is ignored. This has to come before
  // the snapshot, because SQLite opens the sidecars along with the database.
  for (const auto& sidecar : sidecar_paths(path)) TRY(has_sidecar(roots, sidecar));
  const auto id_label = TRY(label_of(roots, path));
  const auto read_checked = [&](sql::Connection& connection) -> Result<void> {
    TRY(check_schema(connection));
    // The Database only borrows the connection, the path and the label, which lives in this call's
    // frame. A callback must copy whatever it wants to keep.
    return read({connection, path, id_label});
  };
  return with_provider_read_snapshot(traits_.descriptor, path, roots, read_checked);
}

Result<Candidates> DatabasePlugin::stamp_files(const ProviderRoots& roots, std::string_view path) const {
  Candidates records;
  for (const auto& file : stamped_paths(path)) {
    // The database itself is held to the roots, while its sidecars are judged by has_sidecar,
    // which a plugin may override.
    if (!TRY(file == path ? is_present_in_roots(traits_.descriptor, roots, file) : has_sidecar(roots, file))) continue;
    // A file can disappear between the check above and this stat, as a log does when its last
    // writer closes. It then counts as absent instead of failing the whole listing.
    if (auto record = TRY(unless_not_found(file_candidate(source_name(), file)))) records.push_back(std::move(*record));
  }
  return records;
}

Result<Candidates> DatabasePlugin::inventory_of(const ProviderRoots& roots, std::string_view path) const {
  auto records = TRY(stamp_files(roots, path));
  const auto id_label = TRY(label_of(roots, path));
  // With the label in front, "12" under the label "ab" becomes "ab/12", so a database whose label
  // changes shows as changed even when its files did not.
  for (auto& record : records) record.stamp = fmt::format("{}/{}", id_label, record.stamp);
  return records;
}

// What one database, or all of them together, gave to a listing. The failures add up passed-over
// roots, databases that could not be read and sessions that were skipped.
struct DatabasePlugin::Gathered {
  Candidates candidates;
  uint64_t failures = 0;
};

Result<Candidates> DatabasePlugin::gather(const ProviderRoots& roots, const ListingTolerance& tolerance,
                                          const std::function<Result<Gathered>(const std::string&)>& read) const {
  const auto found = TRY(find_databases(roots, std::nullopt));
  if (found.unreadable > 0) TRY(judge_unreadable_roots(found));
  Gathered all{.failures = found.unreadable};
  for (const auto& path : found.paths) {
    auto part = read(path);
    if (!part) {
      // An empty message means that the listing tolerates nothing. Cancellation ends it either
      // way.
      if (tolerance.skipped.empty() || part.error().is(ErrorKind::Cancelled)) return fail(part.error());
      // A cancel requested in the meantime ends the listing here, before a warning blames the
      // database.
      TRY(check_sweep_cancelled());
      print_warning(fmt::runtime(tolerance.skipped), utf8_lossy(path), part.error());
      // One failure and no candidates, so that the merge below serves both outcomes.
      part = Gathered{.failures = 1};
    }
    std::ranges::move(part->candidates, std::back_inserter(all.candidates));
    all.failures += part->failures;
  }
  // An empty result is an error only if something failed: two databases that both fail give no
  // candidates and two failures, whereas one readable database without sessions gives zero
  // failures and an empty list.
  if (all.candidates.empty() && all.failures > 0 && !tolerance.all_failed.empty()) {
    return fail("{}", tolerance.all_failed);
  }
  return std::move(all.candidates);
}

Result<DatabasePlugin::Gathered> DatabasePlugin::discover_in(const ProviderRoots& roots, std::string_view path,
                                                             size_t limit) const {
  // Stamped before it is read, so that a write in between is seen as a change next time.
  std::vector<std::string> stamps;
  for (auto& record : TRY(stamp_files(roots, path))) stamps.push_back(std::move(record.stamp));
  // All sessions of a database share this stamp, for example "s1|s2" for the database and its log.
  // A write to either file, or a sidecar that comes or goes, therefore marks every one of them as
  // changed.
  const auto stamp = join(stamps, "|");

  Gathered found;
  TRY(read_database(roots, path, [&](const Database& database) -> Result<void> {
    // Starts afresh, so that a repeated run of the callback cannot list sessions twice.
    found = {};
    auto listing = TRY(list_sessions(database, limit));
    found.failures = listing.skipped;
    for (auto& [id, latest_ms] : listing.sessions) {
      found.candidates.push_back({latest_ms, utf8_lossy(path), stamp, std::move(id), std::string(source_name())});
    }
    return {};
  }));
  return found;
}

Result<Candidates> DatabasePlugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  // Each database is asked for the full limit, because the latest sessions may all lie in one of
  // them. With a limit of 50 and three databases up to 150 or more may be gathered, and
  // newest_candidates cuts them to 50 at the end.
  const size_t wanted = std::min(limit.value_or(MAX_DATABASE_SESSIONS), MAX_DATABASE_SESSIONS);
  auto candidates = TRY(gather(context.roots, traits_.discovery,
                               [&](const std::string& path) { return discover_in(context.roots, path, wanted); }));
  // A listing that goes on past failures bounds each database instead.
  if (traits_.discovery.skipped.empty() && candidates.size() > MAX_DATABASE_SESSIONS) {
    // Two databases that yield 60,000 sessions each pass their own bound but reach 120,000
    // together, which fails here. A tolerant listing is cut to the newest instead.
    return fail("{} discovery exceeds safety limit", label().name);
  }
  return newest_candidates(std::move(candidates), limit);
}

Result<Candidates> DatabasePlugin::inventory_candidates(const ProviderContext& context) {
  return gather(context.roots, traits_.inventory, [&](const std::string& path) -> Result<Gathered> {
    return Gathered{TRY(inventory_of(context.roots, path))};
  });
}

Result<std::optional<CatalogSession>> DatabasePlugin::read_shallow(const ProviderContext& context, sql::Connection*,
                                                                   const DiscoveryCandidate& candidate) {
  // Counted before the read, so that failed attempts are included.
  ++context.counters.files_opened;
  ++context.counters.provider_queries;
  const auto id = candidate.session_id_hint.value_or("");
  std::optional<CatalogSession> session;
  TRY(read_database(context.roots, candidate.locator, [&](const Database& database) -> Result<void> {
    auto summary = TRY(read_summary(database, id, context.counters));
    if (summary) session = with_summary(shallow_session(candidate, id), std::move(*summary));
    return {};
  }));
  return session;
}

Result<ProviderSnapshot> DatabasePlugin::acquire(const ProviderRoots& roots, std::string_view session_id,
                                                 std::string_view locator) {
  std::optional<json::Value> session;
  TRY(read_database(roots, locator, [&](const Database& database) -> Result<void> {
    session = TRY(capture(database, session_id));
    return {};
  }));
  // The id is compared as well, so a capture that answers with another session is refused like a
  // missing one.
  if (!session || (*session)["id"].string() != session_id) return fail("{}", traits_.missing_session);

  std::vector<std::string> files;
  if (traits_.sidecars_are_evidence) files = TRY(rooted_sidecars(traits_.descriptor, roots, locator));
  // The database comes first among the evidence files, ahead of any sidecars.
  files.emplace(files.begin(), locator);
  // Counted before the payload is moved away in the next statement.
  const size_t messages = (*session)["messages"].items().size();
  return sha256_json_fingerprint(std::move(*session), 0, messages, std::move(files));
}

Result<AdapterOutput> DatabasePlugin::write_snapshot(const HydrationAdapterContext& context,
                                                     const ProviderSnapshot& snapshot) {
  // Works from the captured payload alone; the assistant's database is not opened again.
  SessionRows rows(source_name(), {context.request.session_id, context.evidence.transcript_path});
  TRY(normalize_capture(snapshot.payload, rows));
  TRY(commit(context.store, rows));
  return AdapterOutput{.report = {.records_parsed = snapshot.records}};
}

Result<uint64_t> DatabasePlugin::commit(sql::Connection& store, SessionRows& rows) const {
  // The hook that the rows already carry is moved into the new one and runs first, then the
  // directory is replaced, and history comes last. Store and rows are captured by reference, so
  // both must outlive the commit_session call below.
  rows.after_write = [&, own = std::move(rows.after_write)](sql::Connection&, SessionRows&) -> Result<void> {
    if (own) TRY(own(store, rows));
    if (traits_.clears_directory) TRY(replace_directory(store, rows));
    return traits_.commit.history(store, rows.session(), {});
  };
  // A copy, since the traits are shared by all commits. Without the replaced step, history would
  // run inside commit_session as well as in the hook above.
  auto policy = traits_.commit;
  policy.history = leave_history;
  return commit_session(store, label(), policy, rows);
}

Result<void> DatabasePlugin::withdraw(sql::Connection& store, SessionKey session) const {
  return withdraw_local_session(store, session);
}

}  // namespace zarvick::kit
