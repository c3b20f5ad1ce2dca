#include "hydrate/transcript_evidence.h"

#include <algorithm>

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

uint64_t count_records(std::string_view text) {
  return std::ranges::count_if(split_lines(text), [](std::string_view line) { return json::parse(line).has_value(); });
}

}  // namespace

Result<std::string> require_transcript_locator(const HydrationTarget& target) {
  std::string locator = TRY(require_locator(target));
  if (target.hook_snapshot) return fail("SESSION_SOURCE_MISMATCH: Claude snapshot supplied for another provider");
  if (!is_regular_transcript(locator))
    return fail("SESSION_SOURCE_UNAVAILABLE: provider source {} disappeared after discovery", locator);
  TRY(ensure_locator_in_provider_root(target.source, locator, target.roots));
  return locator;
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
