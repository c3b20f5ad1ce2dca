#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace zarvick::codex {

/// The counters of a usage object, as Codex reports them; none is derived from the others.
struct CodexTokenTotals {
  uint64_t input = 0;
  uint64_t cached_input = 0;
  uint64_t cache_write = 0;
  uint64_t output = 0;
  uint64_t reasoning_output = 0;
  uint64_t total = 0;

  RECORD_FIELDS(input, cached_input, cache_write, output, reasoning_output, total)
  static constexpr json::Form JSON_FORM{.array_form = true};
  bool operator==(const CodexTokenTotals&) const = default;
};

struct TokenCounter {
  std::string_view key;
  uint64_t CodexTokenTotals::*field;
};

/// The counters by their keys in a usage object.
inline constexpr TokenCounter TOKEN_COUNTERS[] = {
    {"input_tokens", &CodexTokenTotals::input},
    {"cached_input_tokens", &CodexTokenTotals::cached_input},
    {"cache_write_input_tokens", &CodexTokenTotals::cache_write},
    {"output_tokens", &CodexTokenTotals::output},
    {"reasoning_output_tokens", &CodexTokenTotals::reasoning_output},
    {"total_tokens", &CodexTokenTotals::total},
};

/// A missing counter is 0. Absent unless `usage` is an object whose counters are unsigned integers.
std::optional<CodexTokenTotals> token_counters_from_json(const json::Value& usage);
/// An event's `token_json`.
std::string token_counters_to_json(const CodexTokenTotals& counters);

/// Absent when a counter has gone down.
std::optional<CodexTokenTotals> token_counters_delta(const CodexTokenTotals& current, const CodexTokenTotals& previous);
/// Absent when a counter overflows.
std::optional<CodexTokenTotals> token_counters_sum(const CodexTokenTotals& a, const CodexTokenTotals& b);

struct InheritedBaseline {
  bool applied;
  std::string_view basis;
};

/// Whether a fork's first `totals` go on from those it inherited. `last` is the usage of the request just made.
InheritedBaseline classify_inherited_baseline(const CodexTokenTotals& inherited, const CodexTokenTotals& totals,
                                              const std::optional<CodexTokenTotals>& last);

}  // namespace zarvick::codex
