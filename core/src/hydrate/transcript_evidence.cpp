#include "hydrate/transcript_evidence.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "base/text.h"
#include "json/parse.h"
#include "transcript/file.h"
#include "transcript/locator.h"
#include "transcript/read.h"

namespace zarvick {
namespace {

Result<std::string> require_locator(const HydrationTarget& target) {
  if (target.locator) return *target.locator;
  return fail("SESSION_SOURCE_UNAVAILABLE: catalog row has no local provider locator; run discoverSessions() again");
}

/// How a name that is not valid text reads in a locator.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view COMPRESSED_SUFFIX = ".zst";

/// Adds the transcripts under `directory` whose path beyond it reads as `names`, until it holds two: a name that holds
/// no replacement character is the entry's own, others are matched by how their entries' names read. A transcript
/// kept only in its compressed form is found by its plain path, as its locator names it.
void add_transcripts_read_as(const std::string& directory, std::span<const std::string_view> names,
                             std::vector<std::string>& found) {
  if (found.size() > 1) return;
  if (names.empty()) {
    if (is_regular_transcript(directory) && std::ranges::find(found, directory) == found.end())
      found.push_back(directory);
    return;
  }
  const std::string_view name = names.front();
  if (name.find(REPLACEMENT_CHARACTER) == std::string_view::npos) {
    return add_transcripts_read_as(join_path(directory, name), names.subspan(1), found);
  }
  const auto entries = list_directory(directory);
  if (!entries) return;
  for (const DirectoryEntry& entry : *entries) {
    if (utf8_lossy(entry.name) == name) {
      add_transcripts_read_as(entry.path, names.subspan(1), found);
    } else if (names.size() == 1 && has_zst_extension(entry.name)) {
      const size_t plain = entry.name.size() - COMPRESSED_SUFFIX.size();
      if (utf8_lossy(entry.name.substr(0, plain)) == name)
        add_transcripts_read_as(entry.path.substr(0, entry.path.size() - COMPRESSED_SUFFIX.size()), {}, found);
    }
  }
}

/// The file that the sweep read as `locator`. A path that is not valid text is stored as it reads, each invalid
/// sequence replaced, so the file is looked for by how its path reads, and refused when that names more than one.
Result<std::string> transcript_read_as(const std::string& locator) {
  if (is_regular_transcript(locator)) return locator;
  std::vector<std::string> found;
  if (locator.find(REPLACEMENT_CHARACTER) != std::string::npos) {
    const std::vector<std::string_view> names = path_components(locator);
    add_transcripts_read_as(is_absolute_path(locator) ? "/" : ".", names, found);
  }
  if (found.size() == 1) return std::move(found.front());
  if (found.empty()) return fail("SESSION_SOURCE_UNAVAILABLE: provider source {} disappeared after discovery", locator);
  return fail("SESSION_SOURCE_UNAVAILABLE: provider source {} cannot be named: the paths of several files read as it",
              locator);
}

uint64_t count_records(std::string_view text) {
  return std::ranges::count_if(split_lines(text), [](std::string_view line) { return json::parse(line).has_value(); });
}

}  // namespace

Result<std::string> require_transcript_locator(const HydrationTarget& target) {
  const std::string locator = TRY(require_locator(target));
  if (target.hook_snapshot) return fail("SESSION_SOURCE_MISMATCH: Claude snapshot supplied for another provider");
  std::string path = TRY(transcript_read_as(locator));
  TRY(ensure_locator_in_provider_root(target.source, path, target.roots));
  return path;
}

Result<CatalogEvidence> whole_transcript_evidence(const HydrationTarget& target) {
  const std::string path = TRY(require_transcript_locator(target));
  const FileStat status = TRY(stat_path(path));
  const uint64_t records = TRY(count_jsonl_records(path, InvalidUtf8::IsReplaced));
  return CatalogEvidence{.source_stamp = file_source_stamp(status),
                         .transcript_path = path,
                         .source_bytes = status.size,
                         .records_hint = records};
}

Result<CatalogEvidence> cursor_transcript_evidence(const HydrationTarget& target) {
  const std::string path = TRY(require_transcript_locator(target));
  const TranscriptStat stat = TRY(stat_transcript(path));
  return CatalogEvidence{.source_stamp = file_source_stamp(stat.metadata),
                         .transcript_path = path,
                         .source_bytes = stat.len,
                         .read_by_cursor = true};
}

Result<CatalogEvidence> hook_snapshot_evidence(const HydrationTarget& target) {
  const std::string path = TRY(require_locator(target));
  const HookSnapshot& snapshot = *target.hook_snapshot;
  if (!paths_equal(snapshot.transcript_path, path))
    return fail("SESSION_SOURCE_MISMATCH: Claude hook snapshot does not match the catalog locator");
  if (!snapshot.text) return fail(snapshot.text.error());
  return CatalogEvidence{.source_stamp = snapshot.stamp,
                         .transcript_path = path,
                         .source_bytes = snapshot.text->size(),
                         .records_hint = count_records(*snapshot.text),
                         .read_by_cursor = true};
}

Result<void> add_related_transcript(CatalogEvidence& evidence, std::string_view cursor_source, std::string_view path) {
  TRY(check_sweep_cancelled());
  const TranscriptStat stat = TRY(stat_transcript(path));
  evidence.source_stamp += '|' + file_source_stamp(stat.metadata);
  evidence.source_bytes = saturating_add(evidence.source_bytes, stat.len);
  evidence.related_transcripts.push_back({std::string(cursor_source), std::string(path)});
  return {};
}

uint64_t reported_length(std::string_view path) {
  const auto status = stat_path(path);
  return status ? status->size : 0;
}

}  // namespace zarvick
