/*
 * Finds transcripts, describes them cheaply for the catalog and captures them whole. Discovery
 * lists the files directly inside each project directory, a shallow read looks at the two ends of
 * one, and a capture reads everything, including the meta file that makes it a fork. The shallow
 * read and the capture both resolve the path and take the session id from `check_path`, so a
 * session has the same id in the catalog and in its snapshot. Retiring uses that check too, to
 * tell which stored paths are still transcripts.
 */
#include <algorithm>

#include "base/cancellation.h"
#include "base/hash.h"
#include "base/number.h"
#include "base/path.h"
#include "json/parse.h"
#include "json/write.h"
#include "providers/codebuddy/lane.h"
#include "providers/codebuddy/plugin.h"
#include "providers/codebuddy/roots.h"
#include "providers/codebuddy/title.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"

namespace zarvick::codebuddy {
namespace {

// One MiB, or 1,048,576 bytes, the limit for reading a fork's meta file.
constexpr uint64_t MAX_META_BYTES = 1 << 20;

// Looks at one level only: a directory inside the project is passed over and not entered.
Result<void> list_project(const ProviderContext& context, std::string_view project, Candidates& candidates) {
  for (const auto& entry : TRY(list_directory(project))) {
    TRY(check_sweep_cancelled());
    const bool is_transcript = entry.type != FileType::Directory && file_extension(entry.name) == "jsonl";
    if (!is_transcript || !kit::is_selected(context, entry.path)) continue;
    // One entry that cannot be taken, such as a pipe or a link that leads nowhere, fails the whole listing.
    TRY(resolve_transcript(context.roots, entry.path));
    candidates.push_back(TRY(kit::file_candidate(SOURCE, entry.path)));
  }
  return {};
}

/// What the two ends of a transcript say.
struct Glimpse {
  // Only the head's records are kept, for the working directory and the title; the tail adds a
  // time and whether the file ends in an unfinished record.
  json::Array head;
  kit::TimeSpan activity;
  bool partial = false;
};

Result<void> add_tail(const kit::ShallowFile& file, Glimpse& glimpse) {
  const auto bytes = TRY(file.last_lines());
  const auto tail = TRY(parse_transcript(bytes));
  file.count_records(tail.records.size());
  // A tail without a timed record leaves the last time that the head gave.
  glimpse.activity.last = max_present(glimpse.activity.last, activity_of(tail.records).last);
  // Replaces what the head said, since only the tail sees the end of the file. A tail that yields
  // no record and has no closing newline also counts as partial: it lies inside a final line that
  // has not been ended.
  glimpse.partial = tail.partial || (tail.records.empty() && !bytes.ends_with('\n'));
  return {};
}

Result<Glimpse> read_bounded(const kit::ShallowFile& file) {
  const auto bytes = TRY(file.head());
  // When the file goes on past the head, its last line may be cut in the middle, and the parser is
  // told so.
  auto head = TRY(parse_transcript(bytes, file.exceeds_head()));
  file.count_records(head.records.size());
  Glimpse glimpse{.activity = activity_of(head.records), .partial = head.partial};
  // The records are moved only after `activity_of` has read their times.
  glimpse.head = std::move(head.records);
  if (file.exceeds_head()) TRY(add_tail(file, glimpse));
  // The records of a large file may be too long for either window.
  if (glimpse.activity.last || (file.exceeds_head() && kit::opens_a_record(bytes))) return glimpse;
  // Reached when no record has a time and the file either fits into the head or does not open with
  // a record.
  return LABEL.invalid_record("no complete timed steps in bounded transcript");
}

// The result points into the records, so they must outlive it; the caller copies it at once.
TextView first_cwd(Records records) {
  for (const auto& record : records) {
    if (const auto cwd = record["cwd"].string()) return cwd;
  }
  return std::nullopt;
}

/// A fork's records that carry its parent's id are the copies it began with.
Result<void> check_conversation(Records records, std::string_view path, TextView forked_from) {
  if (std::ranges::none_of(records, [](const json::Value& record) { return record["type"] == "message"; })) {
    return LABEL.invalid_record("no complete messages");
  }
  const auto native_id = file_stem(path);
  if (!native_id || !is_valid_utf8(*native_id)) return LABEL.fail("INVALID_PATH: invalid session ID");
  for (const auto& record : records) {
    const auto& owner = record["sessionId"];
    // If b.jsonl was forked from a, records owned by a or b pass and one owned by c fails. A
    // record without an owner passes as well.
    if (owner.is_present() && owner.string() != native_id && (!forked_from || owner.string() != forked_from)) {
      return LABEL.fail("ID_MISMATCH: record belongs to another session");
    }
    // An unknown type stops the capture, because `active_lane` takes whatever is not a control
    // record for conversation and would let it into the branch.
    if (!is_known_record(record)) return LABEL.fail("UNSUPPORTED_REPLAY: unrecognized native control fact");
  }
  return {};
}

/// The session that a fork was made of, as its {name}.meta.json beside the transcript names it.
Result<std::optional<std::string>> read_forked_from(const ProviderRoots& roots, std::string_view path) {
  // Relies on the path ending in .jsonl, as discovery selects it: /p/abc.jsonl gives
  // /p/abc.meta.json.
  const auto meta_path = fmt::format("{}.meta.json", path.substr(0, path.size() - std::string_view(".jsonl").size()));
  const auto bytes = TRY(unless_not_found(kit::read_bounded_file(roots, SOURCE, meta_path, MAX_META_BYTES)));
  // A transcript without a meta file is an ordinary session, not an error. Other failures to read
  // it have already been returned.
  if (!bytes || !*bytes) return std::nullopt;
  const auto meta = json::parse_or_absent(**bytes);
  return owned(trimmed_non_empty(meta["forkedFrom"].string()));
}

/// The store's id of the parent, whose transcript lies beside the fork's. It is named under the root that the fork
/// was found under, so that a parent not yet written is named alike in a home reached through a link.
Result<std::optional<std::string>> parent_session(const ProviderRoots& roots, std::string_view path,
                                                  TextView forked_from) {
  // A transcript that names itself as its origin has no parent.
  if (!forked_from || forked_from == file_stem(path)) return std::nullopt;
  const auto rooted = kit::split_at_root(roots, SOURCE, path, kit::RootChoice::Deepest);
  if (!rooted || rooted->names.empty()) return LABEL.fail("INVALID_PATH: outside projects roots");
  // Only the first name below the root, the project directory, is used. For a fork at
  // root/project/b.jsonl made from a, the parent is root/project/a.jsonl, and that file need not
  // exist to be named.
  return check_path(roots, join_path(rooted->root, rooted->names.front(), fmt::format("{}.jsonl", *forked_from)));
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& project : TRY(kit::subdirectories_of_roots(context, SOURCE))) {
    if (kit::is_selected(context, project)) TRY(list_project(context, project, candidates));
  }
  // Sorted, so that the result does not depend on the order in which the file system lists
  // entries.
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto path = TRY(resolve_transcript(context.roots, candidate.locator));
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, path));
  const auto glimpse = TRY(read_bounded(file));
  const auto session_id = TRY(check_path(context.roots, path));
  if (store) {
    TRY(kit::check_native_id_collision(*store, LABEL, session_id, path));
    const SessionKey key{SOURCE, session_id};
    // An unfinished transcript does not replace what complete evidence has already given, so the
    // stored row is returned. Without a store or without such rows, the session is described from
    // what can be read.
    if (glimpse.partial && TRY(kit::has_rows_in(*store, key, EVIDENCE_TABLES))) return reload_catalog_row(*store, key);
  }

  auto session = kit::shallow_session(candidate, session_id);
  session.raw_path = utf8_lossy(path);
  // The title is left out for a file larger than the head, because the records read are only its
  // beginning and a later one may bear on the title.
  return kit::with_summary(std::move(session),
                           {.cwd = owned(first_cwd(glimpse.head)),
                            .activity = glimpse.activity,
                            .title = file.exceeds_head() ? std::nullopt : session_title(glimpse.head)});
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto path = TRY(resolve_transcript(roots, locator));
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, path));
  auto transcript = TRY(parse_transcript(bytes));
  // Must come before the check, which needs the parent's id to accept the copied records.
  const auto forked_from = TRY(read_forked_from(roots, path));
  TRY(check_conversation(transcript.records, path, forked_from));
  const auto lane = TRY(active_lane(transcript.records));
  const auto session_id = TRY(check_path(roots, path));
  if (!is_valid_utf8(path)) return LABEL.fail("INVALID_PATH: not UTF-8");

  const size_t count = transcript.records.size();
  json::Object payload{
      {"active", json::array_of(lane)}, {"partial", transcript.partial}, {"path", path}, {"sid", session_id}};
  // The two keys are set together or not at all, and `inherited_part` reads both. Without them it
  // treats no record as a copy.
  if (const auto parent = TRY(parent_session(roots, path, forked_from))) {
    payload.set("forked_from", *forked_from);
    payload.set("parent", *parent);
  }
  payload.set("rows", std::move(transcript.records));
  json::Array identity{session_id, sha256_hex(bytes)};
  // The origin stands in the meta file and not in the hashed bytes, so it is added here; otherwise
  // a changed meta file would leave the fingerprint as it was.
  if (forked_from) identity.push_back(*forked_from);
  return ProviderSnapshot{.fingerprint = json::fingerprint(std::move(identity)),
                          .files = {path},
                          .payload = std::move(payload),
                          .bytes = bytes.size(),
                          .records = count};
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  // The general retirement runs first; the second step then works on the files that `check_path`
  // does not accept as transcripts.
  TRY(FilePlugin::retire(store, roots));
  // Earlier versions read the transcripts in a conversation's subagents directory as sessions of their own.
  const auto is_transcript = [&](std::string_view path) { return check_path(roots, path).has_value(); };
  return kit::retire_unread_files(store, roots, SOURCE, is_transcript);
}

}  // namespace zarvick::codebuddy
