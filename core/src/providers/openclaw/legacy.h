#pragma once

// The legacy transcripts: one file of JSON lines for each session.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "providers/openclaw/legacy_index.h"
#include "providers/openclaw/snapshot.h"
#include "transcript/locator.h"
#include "transcript/walk.h"

namespace zarvick::openclaw {

/// Not so the trajectories and checkpoint copies that lie beside the transcripts.
bool is_transcript_name(std::string_view name);
/// The regular files with a transcript's name, sorted.
Result<Paths> list_session_transcripts(const ProviderRoots& roots, std::string_view session_dir);
Result<std::string_view> transcript_directory(std::string_view path);

/// The stamp changes with the file and with its entry in the index.
Result<ObservedFileStamp> legacy_transcript_stamp(std::string_view path, const LegacyIndexEntry& entry);

/// The session id in the first line; absent when that is unreadable, unfinished or no header.
std::optional<std::string> read_header_id(const ProviderRoots& roots, std::string_view path);
/// All complete records, under the given stamp.
Result<Session> read_legacy_transcript(const ProviderRoots& roots, std::string_view path, const LegacyIndexEntry& entry,
                                       std::string stamp);

}  // namespace zarvick::openclaw
