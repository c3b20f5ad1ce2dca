#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "providers/claude/cursor_state.h"
#include "providers/claude/meta_fold.h"
#include "source/acquisition_report.h"
#include "transcript/parsed_lines.h"

// The first pass over a transcript. It needs no store, so it can run on any thread.

namespace zarvick::claude {

struct ClaudeIdentityRead {
  ClaudeMetaFold fold;
  /// The bytes read, and whether the file was rewritten meanwhile; `fold` may then mix two versions of it.
  AcquisitionReport report;
  /// The scan began at the start of the file and met lines, but none that was UTF-8.
  bool undecodable = false;
  ParsedLines lines;
};

/// Folds the records that were added since `scan` was taken, and replaces it; it becomes absent when the file was
/// rewritten meanwhile. Fails when the records name more than one session.
Result<ClaudeIdentityRead> read_claude_transcript_identity(std::string_view path, std::optional<ClaudeScanState>& scan);

/// The same for a whole transcript in memory.
Result<ClaudeMetaFold> scan_claude_transcript_text(std::string_view path, std::string_view text);

/// The transcript's continuity evidence alone, read from its start.
Result<std::optional<ContinuityEvidence>> parse_claude_continuity(std::string_view path);

}  // namespace zarvick::claude
