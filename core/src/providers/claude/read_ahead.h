#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "providers/claude/identity.h"
#include "transcript/read_ahead.h"

// The first pass over the next transcript of a sweep, taken on another thread while the writer writes this one.

namespace zarvick::claude {

/// A first pass from the start of a transcript, and the scan state that it leaves.
struct IdentityAhead {
  Result<ClaudeIdentityRead> identity;
  std::optional<ClaudeScanState> scan;
};

IdentityAhead read_identity_ahead(const HeldAhead& held);

class IdentityReadAhead : TranscriptReadAhead<IdentityAhead> {
 public:
  IdentityReadAhead() : TranscriptReadAhead(read_identity_ahead) {}

  using TranscriptReadAhead::offer;

  /// The first pass over `path` from its start, if it was taken ahead and the file is still as it was read. Replaces
  /// `scan` as `read_claude_transcript_identity` does.
  std::optional<Result<ClaudeIdentityRead>> take(std::string_view path, std::optional<ClaudeScanState>& scan);
};

}  // namespace zarvick::claude
