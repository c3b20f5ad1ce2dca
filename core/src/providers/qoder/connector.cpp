/*
 * Finds Qoder transcripts two levels below each root and builds a catalog entry from the two ends
 * of a file. The head supplies the session's id, directory, start and first prompt, and a second
 * window taken after it supplies later activity and a later title. Both windows are scanned
 * against the id of the opening record, so that record has to be parsed first.
 */
#include "base/cancellation.h"
#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "providers/kit/listing.h"
#include "providers/kit/message_records.h"
#include "providers/kit/reading.h"
#include "providers/qoder/plugin.h"

namespace zarvick::qoder {
namespace {

constexpr kit::LinePolicy WINDOW_LINES{kit::BlankLines::Empty, kit::LastLine::Dropped,
                                       "QODER_INVALID_RECORD: malformed complete shallow tail"};

// Comparing the entry's own type keeps out whatever is neither a plain directory nor a plain file,
// depending on the level that is listed.
Result<std::vector<std::string>> selected_entries(const ProviderContext& context, std::string_view directory,
                                                  FileType type) {
  std::vector<std::string> paths;
  for (auto& entry : TRY(list_directory(directory))) {
    // Asked at each entry, so that a sweep over a large directory can stop early.
    TRY(check_sweep_cancelled());
    if (entry.type == type && kit::is_selected(context, entry.path)) paths.push_back(std::move(entry.path));
  }
  return paths;
}

/// What a window of the transcript says of the whole.
struct Scan {
  std::optional<int64_t> last_activity_ms;
  std::optional<std::string> title;
};

// Fails at the first record of another session, whichever window holds it. The caller passes the
// id because the later window does not contain the opening record.
Result<Scan> scan_window(const kit::ShallowFile& file, std::string_view window, std::string_view session_id) {
  Scan scan;
  const auto visit = [&](const json::Value& record, const kit::Jsonl&) -> Result<void> {
    TRY(check_session_id(record, session_id));
    // Keeps the greatest time, not the last one read, since nothing requires the records to be in
    // time order. Records without a time change nothing.
    scan.last_activity_ms = max_present(scan.last_activity_ms, TRY(record_time(record)));
    return {};
  };
  const auto records = TRY(kit::parse_jsonl(window, WINDOW_LINES, visit)).records;
  file.count_records(records.size());
  scan.title = custom_title(records);
  return scan;
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& root : TRY(kit::existing_roots(context, LABEL))) {
    for (const auto& project : TRY(selected_entries(context, root, FileType::Directory))) {
      for (const auto& path : TRY(selected_entries(context, project, FileType::Regular))) {
        if (file_extension(path) == "jsonl") candidates.push_back(TRY(kit::file_candidate(SOURCE, path)));
      }
    }
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, candidate.locator));
  const auto head = TRY(file.head_with_opening_record());
  // A full head without a line break means that the first record is longer than the window. A
  // shorter head without one is a file still being written, and is left for `parse_transcript` to
  // reject.
  if (head.size() >= kit::OPENING_RECORD_BYTES && !head.contains('\n')) {
    return LABEL.fail("OVERSIZED_OPENING_RECORD: no terminated opening record within 8 MiB");
  }
  const auto records = TRY(parse_transcript(head, kit::SHALLOW_RECORDS));
  const auto& opening = records.front();
  const auto session_id = TRY(FIELDS.required_text(opening, "sessionId"));
  // The head is read a second time because the first parse is bounded by a number of records,
  // while this scan covers the window for times and titles.
  const auto early = TRY(scan_window(file, head, session_id));
  const auto late = TRY(scan_window(file, TRY(file.lines_after(head)), session_id));

  auto session = TRY(begin_shallow_session(store, candidate, records));
  session.cwd = owned(opening["cwd"].string());
  session.first_activity_ms = TRY(record_time(opening));
  // If the head reaches 100 and the later window 250, the result is 250; if one has no time, the
  // other's stands.
  session.last_activity_ms = max_present(early.last_activity_ms, late.last_activity_ms);
  session.first_prompt = kit::first_prompt_of_messages(records);
  // The later window goes first because the last title given to a session is the valid one.
  session.title = first_present(late.title, early.title);
  return session;
}

}  // namespace zarvick::qoder
