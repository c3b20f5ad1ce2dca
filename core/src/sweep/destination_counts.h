#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/session_identity.h"

// How many rows each session has in the store (the sweep's "destination"), and the text in which the sync state keeps
// those numbers: "v5 n1 00000000000000ff=3.1.0.2.0.1".

namespace zarvick {

/// Events, tool calls, file edits, prompt history, markers, and 1 for the session's own row.
using RowCounts = std::array<uint64_t, 6>;
inline constexpr size_t SESSION_ROW_SLOT = 5;

/// By `destination_session_key`.
using DestinationCounts = std::map<uint64_t, RowCounts>;

uint64_t destination_session_key(SessionKey session);

std::string destination_counts_text(const DestinationCounts& counts);
/// Absent for any other text, and when the number of sessions is not the one it declares.
std::optional<DestinationCounts> parse_destination_generation(std::string_view text);

/// Whether no count of `current` is below that of `stored`.
bool row_counts_cover(const RowCounts& stored, const RowCounts& current);
/// Whether every session of `stored` is still there with at least the rows it had.
bool destination_generation_covers(const DestinationCounts& stored, const DestinationCounts& current);

}  // namespace zarvick
