#pragma once

#include <string>

#include "transcript/content.h"

// A cursor recognises the bytes it has consumed by a SHA-256 over their number, their first 64 KiB and their last
// 64 KiB, so checking it costs the same whatever the transcript's length.

namespace zarvick {

/// The transcript bytes that go into the hash of a prefix of this length.
uint64_t prefix_sample_size(uint64_t length);

/// 64 lower-case hexadecimal digits. Fails when the transcript is shorter than `length`.
Result<std::string> hash_transcript_prefix(TranscriptContent& content, uint64_t length);
/// The same over a file's bytes as they are stored.
Result<std::string> hash_stored_prefix(const File& file, uint64_t length);

}  // namespace zarvick
