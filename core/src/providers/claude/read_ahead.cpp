/*
 * Does both passes over a transcript ahead of time and later hands the results to whoever asks for
 * that path. The first pass yields the identity and scan state; its parsed lines are then moved
 * into the second, so the identity handed out afterwards no longer owns them.
 */
#include "providers/claude/read_ahead.h"

#include "providers/claude/meta_fold.h"

namespace zarvick::claude {
namespace {

/// The second pass over a session's own transcript, which takes the lines that the first has parsed.
std::unique_ptr<PreparedRecords> prepare_records(std::string_view path, ClaudeIdentityRead& identity,
                                                 const std::optional<ClaudeScanState>& scan) {
  const ClaudeMetaFold& fold = identity.fold;
  if (identity.undecodable || !scan || !non_empty(fold.session_id) || is_subagent_transcript(fold, path)) {
    return nullptr;
  }
  auto records = prepare_claude_records(path, *scan, std::move(identity.lines));
  // A failed second pass is not reported, only left without prepared rows.
  return records ? std::move(*records) : nullptr;
}

}  // namespace

IdentityAhead read_identity_ahead(const HeldAhead& held) {
  std::optional<ClaudeScanState> scan;
  auto identity = read_claude_transcript_identity(held.path, scan);
  auto records = identity ? prepare_records(held.path, *identity, scan) : nullptr;
  return {std::move(identity), std::move(scan), std::move(records)};
}

std::optional<Result<ClaudeIdentityRead>> IdentityReadAhead::take(std::string_view path,
                                                                  std::optional<ClaudeScanState>& scan,
                                                                  std::unique_ptr<PreparedRecords>& records) {
  auto ahead = TranscriptReadAhead::take(path);
  // Leaves scan and records untouched; a failed first pass instead comes back as an error inside
  // the optional.
  if (!ahead) return std::nullopt;
  scan = std::move(ahead->scan);
  records = std::move(ahead->records);
  return std::move(ahead->identity);
}

}  // namespace zarvick::claude
