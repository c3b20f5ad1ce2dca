#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "json/parse.h"
#include "transcript/sample.h"

// Looking for one fact at either end of a transcript. Invalid UTF-8 reads as U+FFFD, and a line that is no JSON is
// passed over. `pick` answers an optional that owns its value, since each record is dropped once it has been seen.

namespace zarvick::kit {

template <class Pick>
using Picked = std::invoke_result_t<Pick, const json::Value&>;

/// The first answer that `pick` gives for a record of these lines. No line after it is parsed.
template <class Pick>
Picked<Pick> find_in_lines(std::span<const std::string_view> lines, Pick&& pick) {
  for (const std::string_view line : lines) {
    const auto record = json::parse_json_value_lossy(line);
    if (!record) continue;
    if (auto found = pick(*record)) return found;
  }
  return {};
}

/// Forwards through the lines that a shallow read takes of the head.
template <class Pick>
Picked<Pick> find_first(const TranscriptSample& sample, Pick&& pick) {
  return find_in_lines(sample.head_lines(), pick);
}

/// Backwards from the transcript's last line.
template <class Pick>
Picked<Pick> find_last(const TranscriptSample& sample, Pick&& pick) {
  return find_in_lines(sample.last_lines(), pick);
}

}  // namespace zarvick::kit
