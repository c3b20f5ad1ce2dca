#pragma once

#include <string_view>

#include "transcript/cursor_state.h"
#include "transcript/file.h"

namespace zarvick {

/// Whether the status allows that this is the file the cursor was taken from, at most grown since. Identity does not
/// count once a transcript has been compressed or decompressed.
bool cursor_fits_stat(const TranscriptFileCursor& cursor, const TranscriptStat& stat);

struct CursorVerdict {
  bool valid = false;
  uint64_t bytes_hashed = 0;
};

/// Whether the transcript still begins with the bytes that the cursor has consumed. Any error is a no.
CursorVerdict validate_transcript_cursor(const TranscriptFileCursor& cursor, std::string_view path);

}  // namespace zarvick
