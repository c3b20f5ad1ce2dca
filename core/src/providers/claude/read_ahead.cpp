#include "providers/claude/read_ahead.h"

namespace zarvick::claude {

IdentityAhead read_identity_ahead(const HeldAhead& held) {
  std::optional<ClaudeScanState> scan;
  auto identity = read_claude_transcript_identity(held.path, scan);
  return {std::move(identity), std::move(scan)};
}

std::optional<Result<ClaudeIdentityRead>> IdentityReadAhead::take(std::string_view path,
                                                                  std::optional<ClaudeScanState>& scan) {
  auto ahead = TranscriptReadAhead::take(path);
  if (!ahead) return std::nullopt;
  scan = std::move(ahead->scan);
  return std::move(ahead->identity);
}

}  // namespace zarvick::claude
