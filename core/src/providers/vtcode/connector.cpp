/*
 * Finds vtcode session directories and reads their journals at two depths. discover_candidates
 * makes a candidate of each selected directory below the roots. read_shallow builds a catalog
 * entry from the two ends of a journal, while capture reads all of it into a payload. Both demand
 * the journal first, and both compare its thread events with the id taken from the path before
 * they return anything.
 */
#include <algorithm>
#include <iterator>

#include "base/file.h"
#include "base/path.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "providers/vtcode/plugin.h"
#include "providers/vtcode/roots.h"

namespace zarvick::vtcode {
namespace {

/// A session directory without its journal is listed too, so that reading it reports the loss.
Result<DiscoveryCandidate> journal_candidate(const ProviderRoots& roots, std::string_view journal) {
  // The locator is still the path of the absent journal, so read_shallow and capture get as far as
  // require_journal, which names the directory in its error.
  if (!is_regular_file(journal)) {
    return DiscoveryCandidate{
        .locator = utf8_lossy(journal), .stamp = "missing-journal", .source = std::string(SOURCE)};
  }
  return kit::rooted_file_candidate(roots, SOURCE, journal);
}

Result<void> require_journal(std::string_view journal) {
  if (is_regular_file(journal)) return {};
  return fail("VTCODE_MISSING_JOURNAL: session directory {} has no events.jsonl",
              utf8_lossy(parent_path(journal).value_or(journal)));
}

/// The events of a journal's first and last window.
struct BoundedRead {
  json::Array events;
  // Events before this index come from the head, the others from the tail. Events between the two
  // windows may have been left out.
  size_t in_head;
};

Result<BoundedRead> read_bounded(const ProviderContext& context, std::string_view journal) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, journal));
  const auto head = TRY(file.head());
  // Without a line break the window holds no whole record, so there is nothing to parse.
  if (!head.contains('\n')) return LABEL.fail("SHALLOW_BOUND: no complete event in first 64 KiB");
  // The head may stop in the middle of a record. parse_journal defers an unfinished last line, so
  // the cut is no error.
  auto events = TRY(parse_journal(head)).records;
  const size_t in_head = events.size();
  // parse_journal refuses a text without records, so a tail without a complete line is passed over
  // and the head alone is used.
  if (const auto tail = TRY(file.lines_after(head)); tail.contains('\n')) {
    auto late = TRY(parse_journal(tail));
    std::ranges::move(late.records, std::back_inserter(events));
  }
  file.count_records(events.size());
  return BoundedRead{std::move(events), in_head};
}

}  // namespace

// The limit is not used: all selected journals are returned, sorted by locator.
Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& entry : TRY(list_directory(root))) {
      const auto journal = join_path(entry.path, JOURNAL_NAME);
      // Selection is tested on the journal's path and not on the directory's, since the journal is
      // what the candidate's locator names.
      if (entry.type != FileType::Directory || !kit::is_selected(context, journal)) continue;
      candidates.push_back(TRY(journal_candidate(context.roots, journal)));
    }
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto& journal = candidate.locator;
  TRY(require_journal(journal));
  const auto [session_id, native_id] = TRY(session_locator(context.roots, journal));
  const auto [events, in_head] = TRY(read_bounded(context, journal));
  TRY(check_thread_identity(events, native_id));
  // Without a store there is nothing to compare with, and the collision check is left out.
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, session_id, journal));
  // Uses both windows: the head usually gives the earliest time and the tail the latest.
  const auto activity = TRY(activity_of(events));
  // The prompt is sought in the head alone. Events may be missing before the tail, so a goal found
  // there could not be told to be the first.
  return kit::with_summary(kit::shallow_session(candidate, session_id),
                           {.cwd = workspace_of(journal),
                            .activity = activity,
                            .first_prompt = first_goal(Events(events).first(in_head), native_id)});
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  TRY(require_journal(locator));
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, locator));
  auto journal = TRY(parse_journal(bytes));
  const auto [session_id, native_id] = TRY(session_locator(roots, locator));
  // The identity check comes before the snapshot is built, so a journal of another thread yields
  // an error and no payload.
  TRY(check_thread_identity(journal.records, native_id));
  ProviderSnapshot snapshot{
      .files = {std::string(locator)},
      .payload = json::Object{{"native", native_id}, {"partial", journal.partial}, {"sid", session_id}},
      .bytes = bytes.size(),
      .records = journal.records.size()};
  // Moved in last, because the snapshot's record count above still reads the array.
  snapshot.payload.object()->set("rows", std::move(journal.records));
  return snapshot;
}

}  // namespace zarvick::vtcode
