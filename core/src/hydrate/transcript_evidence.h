#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "source/hydrate.h"

// The evidence of a session whose locator is a transcript on disk, plain or compressed.

namespace zarvick {

/// The target's locator, once it is known to name a regular file under the source's roots.
Result<std::string> require_transcript_locator(const HydrationTarget& target);

/// For a transcript that is read whole each time: its stamp, its length and the number of its records.
Result<CatalogEvidence> whole_transcript_evidence(const HydrationTarget& target);

/// For a transcript that is resumed from a cursor: its stamp and its logical length.
Result<CatalogEvidence> cursor_transcript_evidence(const HydrationTarget& target);

/// In place of `cursor_transcript_evidence`, for a source that accepts the target's hook snapshot.
Result<CatalogEvidence> hook_snapshot_evidence(const HydrationTarget& target);

/// Makes a further file part of the evidence: of its stamp, its size and its related transcripts.
/// `cursor_source` is the source of the file's row in `transcript_cursors`.
Result<void> add_related_transcript(CatalogEvidence& evidence, std::string_view cursor_source, std::string_view path);

/// The length of a file or directory for a report; 0 when the file system does not tell it.
uint64_t reported_length(std::string_view path);

}  // namespace zarvick
