/*
 * Offers the storage directory's sessions to the catalog in two steps. Discovery stamps and dates
 * each session file from the state of its files, without parsing, and sorts the result newest
 * first. The shallow read later takes one such path, parses the whole session and keeps a summary.
 * Folders that could not be listed travel the same way as candidates, so that their error comes up
 * in the shallow read.
 */
#include "providers/opencode/storage_catalog.h"

#include <algorithm>
#include <tuple>

#include "base/file.h"
#include "base/time.h"
#include "ingest/content_text.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/storage.h"

namespace zarvick::opencode {
namespace {

// The time is kept in nanoseconds beside the candidate, whose own activity time is cut to
// milliseconds and would sort less finely.
struct DatedCandidate {
  uint64_t modified_ns = 0;
  DiscoveryCandidate candidate;
};

// If even the stat fails, the time of an empty FileStat is used and the candidate is still
// offered.
DatedCandidate dated_unreadable(std::string_view path) {
  return {stat_path(path).value_or(FileStat{}).stamp_mtime_ns(), unreadable_candidate(path)};
}

// Starts out as unreadable and is corrected once the snapshot succeeds. If it fails, the
// unreadable stamp stays and the shallow read gets to report the error.
DatedCandidate dated_session(std::string_view path) {
  DatedCandidate dated = dated_unreadable(path);
  std::string id = session_id_of_file(path);
  if (const auto snapshot = opencode_session_snapshot(path, id)) {
    // The newest time among the session's file, messages and parts, so a new message moves the
    // session up even if its own file is old.
    dated.modified_ns = snapshot->newest_mtime_ns;
    dated.candidate.stamp = snapshot->stamp();
  }
  dated.candidate.session_id_hint = std::move(id);
  dated.candidate.activity_ms = static_cast<int64_t>(dated.modified_ns / 1'000'000);
  return dated;
}

// The sides are crossed for the time and straight for the id: later times come first, and equal
// times go by ascending id. With time 5 on both, "x" comes before "y".
bool is_newer(const DatedCandidate& a, const DatedCandidate& b) {
  return std::tie(b.modified_ns, a.candidate.session_id_hint) < std::tie(a.modified_ns, b.candidate.session_id_hint);
}

// A user message that has only synthetic or blank parts is passed over, and the search goes on
// with the next one.
std::optional<std::string> first_prompt(const SessionRecord& record) {
  for (const Message& message : record.messages) {
    if (message.role != "user") continue;
    for (const Part& part : record.parts_of(message)) {
      if (!part.is_synthetic() && non_blank(part.text())) return non_empty_owned_text(part.text());
    }
  }
  return std::nullopt;
}

// The view points into the record and must be used while that lives.
TextView first_model(const SessionRecord& record) {
  for (const Message& message : record.messages) {
    if (message.role == "assistant" && message.model) return message.model;
  }
  return std::nullopt;
}

CatalogSession catalog_session(const SessionRecord& record, const std::string& path) {
  CatalogSession session{.source = std::string(SOURCE),
                         .session_id = record.session.id,
                         .cwd = owned(record.cwd()),
                         .first_activity_ms = first_present(record.session.time_created, record.first_message_ms()),
                         .last_activity_ms = record.last_activity_ms(),
                         .first_prompt = first_prompt(record),
                         .title = record.session.title,
                         .raw_path = path};
  push_distinct_trimmed(session.models, first_model(record));
  return session;
}

}  // namespace

DiscoveryCandidate unreadable_candidate(std::string_view path) {
  return {.locator = utf8_lossy(path),
          .stamp = fmt::format("unreadable:{}", current_time_ns()),
          .source = std::string(SOURCE)};
}

Candidates discover_storage(const Roots& roots) {
  const StorageListing listing = list_opencode_storage_sessions(roots);
  std::vector<DatedCandidate> found;
  for (const auto& folder : listing.unreadable) found.push_back(dated_unreadable(folder.path));
  for (const auto& path : listing.files) {
    // The listing goes by name and takes whatever is not a directory, so anything but a regular
    // file is dropped here.
    if (is_regular_file(path)) found.push_back(dated_session(path));
  }
  std::ranges::stable_sort(found, is_newer);

  Candidates candidates;
  for (auto& dated : found) candidates.push_back(std::move(dated.candidate));
  return candidates;
}

Result<std::optional<CatalogSession>> read_storage_shallow(const std::string& path, ProviderCounters& counters) {
  ++counters.files_opened;
  if (is_directory(path)) {
    // Listed just for its error. If the folder can be read by now, there is still no session at
    // this path.
    TRY(with_context(list_directory(path), "listing OpenCode session directory {}", path));
    return std::nullopt;
  }
  const auto record = TRY(read_opencode_session_file(path));
  if (!record) return std::nullopt;
  counters.records_inspected += record->messages.size();
  return catalog_session(*record, path);
}

}  // namespace zarvick::opencode
