/*
 * Finds Vibe sessions, opens them just far enough to list them, and tells which of them are gone.
 * Discovery walks the directories in each root and stamps both the pointer file and the journal
 * segment that follows its snapshot, so that a change to either shows in the candidate. A shallow
 * read then takes the candidate's locator, which is the path of its pointer, and checks the
 * pointer against it. Retirement starts from stored paths instead and asks for proof that the
 * session's directory is lost.
 */
#include "base/cancellation.h"
#include "base/number.h"
#include "base/path.h"
#include "json/parse.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"
#include "providers/mistral_vibe/plugin.h"
#include "providers/mistral_vibe/roots.h"
#include "transcript/locator.h"

namespace zarvick::mistral_vibe {
namespace {

ObservedFileStamp stamp_pointer(std::string_view path) {
  // The two fixed stamps keep an absent pointer apart from one that is there but cannot be
  // stamped, so a change from one to the other is noticed.
  if (!path_exists(path)) return {.stamp = "missing-CURRENT"};
  return stat_regular_file(path).value_or(ObservedFileStamp{.stamp = "invalid-CURRENT"});
}

/// The segment that Vibe is appending to, which changes while the pointer does not.
Result<ObservedFileStamp> stamp_journal(const ProviderRoots& roots, std::string_view directory,
                                        std::string_view pointer_path) {
  // The pointer must be read first, since the segment's name follows from its `snapshot_sequence`.
  const auto bytes = TRY(read_bounded_file(roots, pointer_path, MAX_POINTER_BYTES));
  const auto sequence = next_sequence(json::parse_or_absent(bytes));
  TRY(require(sequence.has_value(), "INVALID_SEQUENCE"));
  const auto path = join_path(directory, segment_path(*sequence));
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  return stat_regular_file(path);
}

/// A session that cannot be read is listed all the same, so that its failure is reported.
std::optional<DiscoveryCandidate> candidate_in(const ProviderRoots& roots, std::string_view directory) {
  const auto path = join_path(directory, POINTER_NAME);
  const auto session = session_locator(roots, path);
  if (!session) return std::nullopt;
  const auto pointer = stamp_pointer(path);
  // A journal that cannot be stamped gets a default stamp, so the session is still listed.
  const auto journal = stamp_journal(roots, directory, path).value_or(ObservedFileStamp());
  return DiscoveryCandidate{.activity_ms = max_present(pointer.activity_ms, journal.activity_ms),
                            .locator = utf8_lossy(path),
                            .stamp = fmt::format("{}:{}", pointer.stamp, journal.stamp),
                            .session_id_hint = session->session_id,
                            .source = std::string(SOURCE)};
}

/// Only the loss of a whole session directory counts, from a root that is there and can be listed.
Result<bool> is_directory_gone(const ProviderRoots& roots, std::string_view pointer_path) {
  const auto session = session_locator(roots, pointer_path);
  if (!session || !is_directory(session->root)) return false;
  TRY(kit::ensure_rooted(roots, SOURCE, session->root));
  // Anything under that name, even a dangling link, means that the session is not gone.
  if (lstat_path(session->directory)) return false;
  // A failed lstat proves nothing by itself. Listing the root shows that it can still be read, and
  // the second look takes only a not-found error as loss; other errors go to the caller.
  TRY(list_directory(session->root));
  return !TRY(unless_not_found(stat_path(session->directory)));
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& entry : TRY(list_directory(root))) {
      TRY(check_sweep_cancelled());
      if (entry.type != FileType::Directory || !kit::is_selected(context, entry.path)) continue;
      if (auto candidate = candidate_in(context.roots, entry.path)) candidates.push_back(std::move(*candidate));
    }
  }
  // The limit is applied only here, after all roots have been walked, because the newest session
  // may lie in the last one.
  return kit::latest_first(std::move(candidates), limit);
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto session = TRY(session_locator(context.roots, candidate.locator));
  const auto bytes = TRY(read_bounded_file(context.roots, candidate.locator, MAX_POINTER_BYTES));
  ++context.counters.files_opened;
  context.counters.bytes_read += bytes.size();
  const auto pointer = TRY(json::parse(bytes));
  // A pointer copied into another session's directory would otherwise be listed under the wrong
  // id.
  TRY(require(pointer["session_id"].string() == session.native_id, "ID_MISMATCH"));
  TRY(check_store_format(pointer));
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, session.session_id, candidate.locator));
  return kit::shallow_session(candidate, session.session_id);
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  return kit::retire_proven_sessions(
      store, SOURCE,
      {.counts_catalog_path = [](std::string_view) { return true; },
       .is_gone = [&](std::string_view, std::string_view path) { return is_directory_gone(roots, path); },
       .one_path_suffices = true});
}

}  // namespace zarvick::mistral_vibe
