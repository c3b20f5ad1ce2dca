#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "providers/claude/identity.h"
#include "providers/claude/record_read.h"
#include "transcript/read_ahead.h"

// The next transcript of a sweep, read on another thread while the writer writes this one: its first pass, and the
// rows that its second would write.

namespace zarvick::claude {

/// A first pass from the start of a transcript, the scan state that it leaves, and the second pass's rows if the
/// transcript is a session's own.
struct IdentityAhead {
  Result<ClaudeIdentityRead> identity;
  std::optional<ClaudeScanState> scan;
  std::unique_ptr<PreparedRecords> records;
};

IdentityAhead read_identity_ahead(const HeldAhead& held);

class IdentityReadAhead : TranscriptReadAhead<IdentityAhead> {
 public:
  IdentityReadAhead() : TranscriptReadAhead(read_identity_ahead) {}

  using TranscriptReadAhead::offer;

  /// The first pass over `path` from its start, if it was taken ahead and the file is still as it was read. Replaces
  /// `scan` as `read_claude_transcript_identity` does, and `records` with the rows of the second pass, if they were
  /// worked out.
  std::optional<Result<ClaudeIdentityRead>> take(std::string_view path, std::optional<ClaudeScanState>& scan,
                                                 std::unique_ptr<PreparedRecords>& records);
};

}  // namespace zarvick::claude
