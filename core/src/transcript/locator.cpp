#include "transcript/locator.h"

#include "base/path.h"
#include "base/text.h"
#include "source/table.h"
#include "transcript/file.h"
#include "transcript/status_memo.h"

namespace zarvick {

Result<ObservedFileStamp> stat_regular_file(std::string_view path) {
  const FileStat status = TRY(recall_transcript_status(path));
  if (!status.is_regular()) return fail("{} is not a regular file", utf8_lossy(path));
  return ObservedFileStamp{file_source_stamp(status), status.mtime_ms()};
}

DiscoveryCandidate stamped_candidate(std::string_view source, std::string_view path, ObservedFileStamp observed) {
  return {.activity_ms = observed.activity_ms,
          .locator = utf8_lossy(path),
          .stamp = std::move(observed.stamp),
          .source = std::string(source)};
}

Candidates stamp_file_candidates(std::string_view source, std::span<const std::string> paths,
                                 const FileStamper& stamp) {
  Candidates candidates;
  candidates.reserve(paths.size());
  for (const std::string& path : paths) {
    if (auto observed = stamp(path)) candidates.push_back(stamped_candidate(source, path, std::move(*observed)));
  }
  return candidates;
}

void add_file_candidate(Candidates& candidates, std::string_view source, std::string_view path) {
  // Built in place from the recalled status, since discovery adds one for every file of a source at each sync.
  const auto status = recall_transcript_status(path);
  if (!status || !status->is_regular()) return;
  StampBuffer stamp;
  DiscoveryCandidate& candidate = candidates.emplace_back();
  candidate.activity_ms = status->mtime_ms();
  candidate.locator = utf8_lossy(path);
  candidate.stamp = file_source_stamp(*status, stamp);
  candidate.source = source;
}

void visit_file_record(std::string_view source, std::string_view path, const SourceConnector::InventoryVisit& visit) {
  const auto status = recall_transcript_status(path);
  if (!status || !status->is_regular()) return;
  StampBuffer stamp;
  // A path that is valid text is its own locator.
  if (is_valid_utf8(path)) return visit(source, path, file_source_stamp(*status, stamp));
  visit(source, utf8_lossy(path), file_source_stamp(*status, stamp));
}

Result<void> ensure_locator_in_provider_root(const SourceDescriptor& source, std::string_view locator,
                                             const ProviderRoots& roots) {
  if (const TextView refusal = roots.root_error(source.source)) return fail("{}", *refusal);
  const auto resolved = resolve_transcript_path(locator);
  const std::string file = TRY(canonical_path(resolved ? resolved->path : locator));
  for (const std::string& root : locator_roots(source, roots)) {
    const auto canonical_root = recall_canonical_path(root);
    if (canonical_root && path_starts_with(file, *canonical_root)) return {};
  }
  return fail("SESSION_SOURCE_MISMATCH: catalog locator does not belong to the {} provider root", source.source);
}

}  // namespace zarvick
