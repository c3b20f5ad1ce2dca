/*
 * Withdraws the local side of sessions whose files no longer count. The proofs look at the file
 * system: a path must be absent while its root and the surviving directories above it can still be
 * listed. The sweeps read candidate paths from the store, then ask for proof or consult the
 * caller's test, and open a write transaction only after that. A failed proof ends the sweep with
 * its error, but withdrawals already committed stay.
 */
#include "providers/kit/write/retirement.h"

#include <algorithm>
#include <map>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "sql/transaction.h"

namespace zarvick::kit {
namespace {

constexpr std::string_view KNOWN_PATHS = R"(
  SELECT session_id, raw_path, 1 FROM sessions WHERE source = ?1 AND raw_path IS NOT NULL
  UNION SELECT session_id, raw_locator, 0 FROM session_observations
    WHERE source = ?1 AND location = 'local' AND raw_locator IS NOT NULL
  UNION SELECT session_id, raw_locator, 0 FROM session_presences
    WHERE source = ?1 AND location = 'local' AND raw_locator IS NOT NULL)";

constexpr std::string_view STORED_PATHS =
    "SELECT session_id, raw_path FROM sessions WHERE source = ?1 AND raw_path IS NOT NULL";

bool lies_plainly_under(std::string_view path, std::string_view root) {
  const auto rest = strip_path_prefix(path, root);
  return rest && std::ranges::all_of(path_components(*rest), is_plain_file_name);
}

Result<void> ensure_listable(const ProviderRoots& roots, std::string_view source, std::string_view directory) {
  TRY(ensure_rooted(roots, source, directory));
  TRY(list_directory(directory));
  return {};
}

// With one_path_suffices the first gone path decides, otherwise the first present one does: the
// results present, gone give true in the first mode and false in the second. An empty list would
// count as gone in the second mode, so callers must pass at least one path.
Result<bool> is_session_gone(const RetirementProof& proof, std::string_view session_id,
                             const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const bool is_gone = TRY(proof.is_gone(session_id, path));
    if (is_gone && proof.one_path_suffices) return true;
    if (!is_gone && !proof.one_path_suffices) return false;
  }
  return !proof.one_path_suffices;
}

}  // namespace

Result<bool> is_gone_from(const ProviderRoots& roots, std::string_view source, std::string_view root,
                          std::string_view path) {
  // lstat looks at the link itself, so a dangling symbolic link counts as present.
  if (TRY(unless_not_found(lstat_path(path)))) {
    TRY(ensure_rooted(roots, source, path));
    return false;
  }
  TRY(ensure_listable(roots, source, root));
  // For root /r and path /r/a/b/x this checks /r/a/b, then /r/a. Absent levels are skipped, but
  // one that exists and cannot be listed fails the proof, since it could be hiding the file.
  for (auto above = parent_path(path); above && !paths_equal(*above, root); above = parent_path(*above)) {
    if (TRY(unless_not_found(lstat_path(*above)))) TRY(ensure_listable(roots, source, *above));
  }
  // The root may have been unmounted meanwhile.
  TRY(ensure_listable(roots, source, root));
  // A file that came back during the walk counts as present.
  return !TRY(unless_not_found(stat_path(path)));
}

Result<bool> is_gone_from_its_root(const ProviderRoots& roots, std::string_view source, std::string_view path,
                                   bool (*holds)(std::string_view root, std::string_view path)) {
  for (const auto& root : roots.configured_roots(source)) {
    // The first root that fits settles the answer, even when it is false; later roots are not
    // tried.
    if (holds(root, path) && TRY(unless_not_found(stat_path(root)))) return is_gone_from(roots, source, root, path);
  }
  return false;
}

Result<bool> known_locator_is_retirable(const ProviderRoots& roots, std::string_view source, std::string_view raw_path,
                                        std::string_view extension) {
  if (file_extension(raw_path) != extension) return false;
  for (const auto& root : roots.configured_roots(source)) {
    if (lies_plainly_under(raw_path, root) && is_directory(root)) return is_gone_from(roots, source, root, raw_path);
  }
  return false;
}

Result<void> retire_missing_files_among(sql::Connection& store, const ProviderRoots& roots, std::string_view source,
                                        std::span<const std::string> paths) {
  for (const auto& path : paths) {
    TRY(check_sweep_cancelled());
    // The disk is examined before the transaction opens, so the write lock is not held during this
    // check.
    if (!TRY(known_locator_is_retirable(roots, source, path, "jsonl"))) continue;
    auto transaction = TRY(sql::Transaction::immediate(store));
    TRY(find_sessions_sharing_raw_path(store, source, path, std::nullopt));
    TRY(transaction.commit());
  }
  return {};
}

Result<void> retire_missing_known_files(sql::Connection& store, const ProviderRoots& roots, std::string_view source) {
  const auto query =
      fmt::format("SELECT DISTINCT raw_path FROM sessions s WHERE source = ?1 AND raw_path IS NOT NULL AND ({})",
                  local_presence_condition_sql());
  return retire_missing_files_among(store, roots, source, TRY(store.all<std::string>(query, source)));
}

Result<void> retire_proven_sessions(sql::Connection& store, std::string_view source, const RetirementProof& proof) {
  std::map<std::string, std::vector<std::string>> known;
  for (auto& [id, path, from_catalog] :
       TRY(store.all<std::tuple<std::string, std::string, bool>>(KNOWN_PATHS, source))) {
    // A path from an observation or presence has flag 0 and skips the test. A session left with no
    // counted path gets no entry in known, so it is not withdrawn here.
    if (!from_catalog || proof.counts_catalog_path(path)) known[id].push_back(std::move(path));
  }
  for (const auto& [id, paths] : known) {
    TRY(check_sweep_cancelled());
    if (TRY(is_session_gone(proof, id, paths))) TRY(retire_sessions(store, source, {id}, proof.history));
  }
  return {};
}

Result<void> retire_unread_files(sql::Connection& store, const ProviderRoots& roots, std::string_view source,
                                 const std::function<bool(std::string_view path)>& is_read, HistoryStep history) {
  std::vector<std::string> unread;
  for (auto& [id, path] : TRY(store.all<std::tuple<std::string, std::string>>(STORED_PATHS, source))) {
    // A failed root check reads as false, so a session whose path lies outside the roots is left
    // alone instead of stopping the sweep.
    if (!is_read(path) && ensure_rooted(roots, source, path)) unread.push_back(std::move(id));
  }
  return unread.empty() ? Result<void>{} : retire_sessions(store, source, unread, history);
}

Result<void> retire_sessions(sql::Connection& store, std::string_view source, const std::vector<std::string>& ids,
                             HistoryStep history) {
  auto transaction = TRY(sql::Transaction::immediate(store));
  // A failure part way returns before the commit, so the batch is not committed in part.
  for (const auto& id : ids) TRY(withdraw_local_session(store, {source, id}, history));
  return transaction.commit();
}

}  // namespace zarvick::kit
