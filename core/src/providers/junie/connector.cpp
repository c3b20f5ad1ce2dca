/*
 * Discovers Junie sessions, reads them shallowly and captures them in full. Discovery walks the
 * roots, turns each session directory with a journal into a candidate and stamps it with the state
 * of both the journal and the shared index. A shallow read then takes the head of the journal and
 * the index entry, and may fill gaps from the stored row. A capture reads the whole journal.
 * Discovery empties the index cache, and the reads that follow load the index through it.
 */
#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "base/text.h"
#include "ingest/session_rows.h"
#include "providers/junie/plugin.h"
#include "providers/junie/project.h"
#include "providers/junie/roots.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "transcript/locator.h"

namespace zarvick::junie {
namespace {

/// Whether the check of a path passed. A failure costs only that path, and is printed.
template <class T>
bool passes(std::string_view path, const Result<T>& check) {
  if (!check) print_warning("{} {}: {}", LABEL.name, utf8_lossy(path), check.error());
  return check.has_value();
}

bool is_session_directory(const ProviderRoots& roots, const DirectoryEntry& entry) {
  // Tested before the type of directory, because a link is refused with a warning while other
  // entries that are no directories are passed over silently.
  if (entry.type == FileType::Symlink) {
    return passes<void>(entry.path, LABEL.fail("INVALID_PATH: symlinked session directory"));
  }
  // The check of the roots runs for directories alone, so a stray file causes no warning.
  return entry.type == FileType::Directory && passes(entry.path, kit::ensure_rooted(roots, SOURCE, entry.path));
}

// Returns a fixed word for a missing index, so that the stamp differs once an index appears. An
// index that exists but leaves the roots or is no regular file is an error.
Result<std::string> index_stamp(const ProviderRoots& roots, std::string_view path) {
  if (!TRY(unless_not_found(stat_path(path)))) return "missing-index";
  TRY(kit::ensure_rooted(roots, SOURCE, path));
  return TRY(stat_regular_file(path)).stamp;
}

// Errors of the root, the index or the directory listing end the whole discovery, while a bad
// session directory or journal location costs just that session.
Result<void> list_sessions(const ProviderContext& context, std::string_view root, Candidates& candidates) {
  TRY(kit::ensure_rooted(context.roots, SOURCE, root));
  const auto index = join_path(root, INDEX_FILE);
  // The index is shared by the sessions of a root, so its stamp is computed once and added to each
  // of theirs.
  const auto stamp_suffix = ":" + TRY(index_stamp(context.roots, index));
  for (const auto& entry : TRY(list_directory(root))) {
    TRY(check_sweep_cancelled());
    if (!is_session_directory(context.roots, entry)) continue;
    const auto journal = join_path(entry.path, JOURNAL_FILE);
    // A change to the index can affect every session of the root, so selecting the index selects
    // all of their journals.
    if (!kit::is_selected(context, journal) && !kit::is_selected(context, index)) continue;
    // A directory without a journal is skipped without a word; a journal whose location is refused
    // is skipped with a warning.
    if (!TRY(kit::entry_exists(journal)) || !passes(journal, locate_session(context.roots, journal))) continue;
    // The journal's own stamp comes first: with no index it ends in ":missing-index". A change to
    // either file thus changes the candidate.
    candidates.emplace_back(TRY(kit::file_candidate(SOURCE, journal))).stamp += stamp_suffix;
  }
  return {};
}

/// The records of the first window; partial unless they are all that the journal holds.
Result<kit::Jsonl> read_head(const ProviderContext& context, std::string_view path) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, path));
  // Asks for one byte beyond the window; the cut below removes it again when the journal is
  // longer.
  const auto bytes = TRY(file.read(0, kit::WINDOW_BYTES + 1));
  std::string_view lines = bytes;
  // The window may end in the middle of a line, which would not parse. If it ends within the third
  // line, the first two are kept.
  if (file.exceeds_head()) lines = complete_lines(lines.substr(0, kit::WINDOW_BYTES));
  // When even the first line does not fit, nothing is left to parse, and parse_journal would
  // report an empty journal. An empty result marked as partial is returned instead.
  const bool first_line_is_oversized = file.exceeds_head() && lines.empty();
  auto head = first_line_is_oversized ? kit::Jsonl() : TRY(parse_journal(lines));
  // Keeps a partial mark that the parser has set, and adds one when the journal goes on after the
  // window.
  head.partial |= file.exceeds_head();
  file.count_records(head.records.size());
  return head;
}

// What was just read wins, and the stored row fills the gaps. If the head holds no prompt but an
// earlier read stored one, the stored prompt is kept.
void fill_from_stored_row(kit::SessionSummary& summary, const CatalogSession& stored) {
  summary.cwd = first_present(summary.cwd, stored.cwd);
  summary.activity.first = first_present(summary.activity.first, stored.first_activity_ms);
  summary.activity.last = first_present(summary.activity.last, stored.last_activity_ms);
  summary.first_prompt = first_present(summary.first_prompt, stored.first_prompt);
  summary.title = first_present(summary.title, stored.title);
}

/// A snapshot without its fingerprint, and what that is made of.
struct Capture {
  ProviderSnapshot snapshot;
  std::string journal_bytes;
  // Held together with the snapshot because the fingerprint needs the index bytes after the read
  // is done.
  std::shared_ptr<const Index> index;
};

// Locating the session comes first, since it yields the root whose index is loaded and refuses a
// bad locator before anything is read.
Result<Capture> read_session(const ProviderRoots& roots, IndexCache& indexes, std::string_view locator) {
  const auto place = TRY(locate_session(roots, locator));
  auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator));
  auto journal = TRY(parse_journal(bytes));
  auto index = TRY(indexes.load(roots, place.root));

  // Sizes and counts must be taken before the bytes and records are moved out. The size covers
  // journal and index together.
  ProviderSnapshot snapshot{
      .files = {std::string(locator)}, .bytes = bytes.size() + index->bytes.size(), .records = journal.records.size()};
  if (index->path) snapshot.files.push_back(*index->path);
  json::Object payload{
      {"sid", place.session_id}, {"path", locator}, {"partial", journal.partial}, {"index_issue", index->issue}};
  // The entry is looked up by the native id, while the payload's "sid" holds the session id.
  payload.set("summary", TRY(index->entry(place.native_id)));
  payload.set("rows", std::move(journal.records));
  snapshot.payload = std::move(payload);
  return Capture{std::move(snapshot), std::move(bytes), std::move(index)};
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t> limit) {
  // Makes this sweep load each index afresh; a cached one could be older than the stamps computed
  // below.
  indexes_.clear();
  Candidates candidates;
  for (const auto& root : TRY(kit::usable_roots(context.roots, SOURCE))) {
    // A configured root that does not exist is skipped, but other errors from looking at it fail
    // the discovery.
    if (!kit::is_selected(context, root) || !TRY(unless_not_found(stat_path(root)))) continue;
    TRY(list_sessions(context, root, candidates));
  }
  // The limit applies after the candidates of all roots are put together, so it is not a limit for
  // each root.
  return kit::latest_first(std::move(candidates), limit);
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  // The files are read before the store is touched, so a journal that cannot be read leaves the
  // stored rows as they were.
  const auto place = TRY(locate_session(context.roots, candidate.locator));
  const auto index = TRY(indexes_.load(context.roots, place.root, &context.counters));
  const auto index_entry = TRY(index->entry(place.native_id));
  const auto head = TRY(read_head(context, candidate.locator));
  auto summary = summarize(head.records, index_entry);
  // Without a store the summary rests on the files alone.
  if (store) {
    const SessionKey session{SOURCE, place.session_id};
    // Comes before the two updates, so that a native id already taken by another session stops the
    // read before it changes a row.
    TRY(kit::check_native_id_collision(*store, LABEL, place.session_id, candidate.locator));
    TRY(mark_shallow_if_moved(*store, session, candidate.locator));
    TRY(update_session_title(*store, session, summary.title));
    // The stored row is consulted for a partial head alone. When the whole journal was read, a
    // missing value is really missing and must not be revived from an older row.
    const auto stored = head.partial ? TRY(reload_catalog_row(*store, session)) : std::nullopt;
    if (stored) fill_from_stored_row(summary, *stored);
  }
  return kit::with_summary(kit::shallow_session(candidate, place.session_id), std::move(summary));
}

// The fingerprint covers the whole index, which a sweep would hash once for every session in it.
Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  return TRY(read_session(roots, indexes_, locator)).snapshot;
}

Result<ProviderSnapshot> Plugin::fingerprinted_capture(const ProviderRoots& roots, std::string_view locator) {
  auto session = TRY(read_session(roots, indexes_, locator));
  Sha256 hash;
  // Works on the bytes kept from the read, not on a second read, so the fingerprint belongs to
  // exactly the rows in the snapshot.
  session.index->add_to(hash.update(session.journal_bytes));
  session.snapshot.fingerprint = "sha256:" + hash.hex_digest();
  return std::move(session.snapshot);
}

Result<void> Plugin::amend_hydration(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot, uint64_t,
                                     AdapterOutput& output) {
  // The payload holds a text here only when the index had an issue, and that text serves as the
  // diagnostic's code.
  if (const auto issue = snapshot.payload["index_issue"].string()) {
    output.diagnostics.push_back(
        {.code = std::string(*issue),
         .message = "Optional Junie index metadata was unavailable; verified journal evidence was retained",
         .source_bytes = snapshot.bytes,
         .records_parsed = snapshot.records});
  }
  return carry_complete_locator(context.store, context.request.session(), context.checkpoint);
}

}  // namespace zarvick::junie
