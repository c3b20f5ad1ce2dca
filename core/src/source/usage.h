#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/error.h"
#include "base/record.h"
#include "json/value.h"

// What a source says about the token usage that it stores in `token_json`. session_usage/token_usage.h has the
// building blocks of a reader.

namespace zarvick {

/// How a source's usage records relate to its requests.
enum class UsageAccounting : uint8_t { PerRequest, PerMessage, CumulativeDelta, ContextProxy };
ENUM_NAMES(UsageAccounting, "per-request", "per-message", "cumulative-delta", "context-proxy")

/// The usage of one request, or of several added up. A plain counter is 0 while its `has_` flag is false.
struct UsageTotals {
  /// Input that was not read from the prompt cache.
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  std::optional<uint64_t> reasoning_tokens;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_write_tokens = 0;
  /// The parts of the cache write by their lifetime.
  std::optional<uint64_t> cache_write_5m_tokens;
  std::optional<uint64_t> cache_write_1h_tokens;
  /// As the provider reported it; never computed.
  std::optional<uint64_t> provider_total_tokens;
  /// Finite and not negative.
  std::optional<double> reported_cost_usd;
  bool has_input_tokens = false;
  bool has_output_tokens = false;
  bool has_reasoning_tokens = false;
  bool has_cache_read_tokens = false;
  bool has_cache_write_tokens = false;

  bool operator==(const UsageTotals&) const = default;
};

/// Why a usage value cannot be read.
enum class UsageError : uint8_t {
  Malformed,  ///< The stored text is not JSON.
  NotAnObject,
  UnknownSource,      ///< The source has no reader.
  NonIntegerCounter,  ///< A count is not an integer from 0 to 2^64 - 1.
  CounterRegressed,   ///< A part exceeds the count that it is taken out of.
  CounterOverflow,
  InvalidCost,  ///< A cost is not a number of at least 0.
};
ENUM_NAMES(UsageError, "USAGE_MALFORMED", "USAGE_NOT_AN_OBJECT", "USAGE_UNKNOWN_SOURCE", "USAGE_NON_INTEGER_COUNTER",
           "USAGE_COUNTER_REGRESSED", "USAGE_COUNTER_OVERFLOW", "USAGE_INVALID_COST")

template <class T>
using UsageResult = std::expected<T, UsageError>;

/// So that `TRY` passes a `UsageError` on as it does an `Error`.
inline std::unexpected<UsageError> fail(UsageError error) { return std::unexpected(error); }

/// Absent when the value carries no usage, which is no error.
using UsageReading = UsageResult<std::optional<UsageTotals>>;

struct UsageSemantics {
  /// Reads one parsed `token_json`. Pure, so it may run on any thread.
  UsageReading (*read)(const json::Value& usage);
  UsageAccounting accounting;
  /// Whether every request should carry the provider's id. One that does not may be counted twice, and then the
  /// session has no total.
  bool requests_carry_identity = false;
};

}  // namespace zarvick
