/*
 * Finds replica files under the configured roots and reads them, in part for the catalogue and in
 * full for a snapshot. A file's name is decoded into the session's id and the path of its roster,
 * so a path that does not decode is passed over in discovery and refused by the readers. The
 * roster is optional throughout. Its stamp is joined to the candidate's, which in turn goes into
 * the stamp of the session.
 */
#include "base/cancellation.h"
#include "json/parse.h"
#include "providers/grok_bot/plugin.h"
#include "providers/grok_bot/windows.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "transcript/locator.h"

namespace zarvick::grok_bot {
namespace {

// 2 << 20 is 2,097,152 bytes, or 2 MiB.
constexpr uint64_t MAX_REPLICA_BYTES = 2 << 20;

Result<Replica> replica_at(std::string_view path) {
  auto replica = decode_blob_name(path);
  if (!replica) return LABEL.fail("INVALID_KEY");
  return std::move(*replica);
}

Result<void> add_replicas(std::string_view root, Candidates& candidates) {
  // A root that does not exist simply has no candidates, while any other failure to list it fails
  // the discovery.
  const auto entries = TRY(kit::in_root_context(unless_not_found(list_directory(root)), LABEL, root));
  if (!entries) return {};
  for (const auto& entry : *entries) {
    TRY(check_sweep_cancelled());
    const auto replica = decode_blob_name(entry.path);
    if (!replica || !is_regular_file(entry.path)) continue;
    // Stamps "A" for the replica and "B" for the roster give "A:B". Without a roster it stays "A",
    // so a roster that appears or goes away changes the stamp too.
    auto candidate = TRY(kit::file_candidate(SOURCE, entry.path));
    // A conversation that is given a new title changes only its roster.
    if (const auto roster = stat_regular_file(replica->roster_path)) candidate.stamp += ":" + roster->stamp;
    candidates.push_back(std::move(candidate));
  }
  return {};
}

/// Null when there is none to be had; otherwise its file is counted into the snapshot.
json::Value capture_roster(const ProviderRoots& roots, const std::string& path, ProviderSnapshot& snapshot) {
  // A roster that cannot be read becomes empty text, which is not valid JSON, so both failures end
  // in the same null.
  const auto bytes = read_roster(roots, path).value_or("");
  auto roster = json::parse(bytes);
  if (!roster) return nullptr;
  snapshot.files.push_back(path);
  snapshot.bytes += bytes.size();
  return std::move(*roster);
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : context.roots.configured_roots(SOURCE)) {
    if (kit::is_selected(context, root)) TRY(add_replicas(root, candidates));
  }
  // Sorting makes the result independent of the order of roots and directory entries.
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto replica = TRY(replica_at(candidate.locator));
  const auto windows = TRY(ReplicaWindows::read(context.roots, candidate.locator));
  ++context.counters.files_opened;
  context.counters.bytes_read += windows.bytes();
  ++context.counters.records_inspected;
  // Comes after the counters, so a replica that is refused for its version still counts as opened
  // and read.
  TRY(check_schema_version(windows.schema_version()));
  // Without a store there is nothing to compare the id with, and the check is left out.
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, replica.session_id, candidate.locator));

  auto session = kit::shallow_session(candidate, replica.session_id);
  session.first_activity_ms = windows.first_activity_ms();
  session.last_activity_ms = windows.last_activity_ms();
  session.title = titles_.title_of(context, replica);
  // Built in the same way as in sweep_stamp. The two must stay alike, or an unchanged session
  // would have two different stamps.
  session.source_stamp = windows.stamp(candidate.stamp);
  return session;
}

Result<std::string> Plugin::sweep_stamp(const ProviderRoots& roots, const DiscoveryCandidate& candidate) {
  return TRY(ReplicaWindows::read(roots, candidate.locator)).stamp(candidate.stamp);
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto [session_id, roster_path] = TRY(replica_at(locator));
  const auto bytes = TRY(kit::read_bounded_file(roots, SOURCE, locator, MAX_REPLICA_BYTES));
  // No bytes without an error means that the file is over the limit. It is refused whole, never
  // cut short.
  if (!bytes) return LABEL.fail("REPLICA_TOO_LARGE");
  auto replica = TRY(with_context(json::parse(*bytes), "GROK_BOT_INVALID_REPLICA: JSON"));
  // Checks the replica and counts its records while it is still here, since it is moved into the
  // payload below.
  const size_t records = TRY(parse_replica(replica)).size();

  ProviderSnapshot snapshot{.files = {std::string(locator)}, .bytes = bytes->size(), .records = records};
  json::Object payload;
  payload.set("replica", std::move(replica));
  // Adds the roster's path and size to the snapshot as well, so the payload is set only after this
  // has run.
  payload.set("roster", capture_roster(roots, roster_path, snapshot));
  payload.set("session_id", session_id);
  snapshot.payload = std::move(payload);
  return snapshot;
}

kit::NativeSession Plugin::identify(const json::Value& payload, std::string_view locator) const {
  // Reads back the "session_id" that capture has put into the payload; without one the id is
  // empty.
  return {.id = std::string(payload["session_id"].string().value_or("")), .path = std::string(locator)};
}

}  // namespace zarvick::grok_bot
