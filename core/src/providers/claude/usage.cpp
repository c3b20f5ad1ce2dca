/*
 * Reads the token counts of a message's usage object for the shared normalizer, which calls back
 * into `read_counts`. Usage is accounted per message.
 */
#include "providers/claude/usage.h"

#include "base/number.h"
#include "session_usage/token_usage.h"

namespace zarvick::claude {
namespace {

UsageResult<std::optional<TokenCounts>> read_counts(const json::Value& usage, TokenCounts counts) {
  const json::Value& split = usage["cache_creation"];
  counts.input = TRY(read_token_count(usage, {"input_tokens"}));
  counts.cache_read = TRY(read_token_count(usage, {"cache_read_input_tokens"}));
  counts.cache_write = TRY(read_token_count(usage, {"cache_creation_input_tokens"}));
  counts.cache_write_5m = TRY(read_token_count(split, {"ephemeral_5m_input_tokens"}));
  counts.cache_write_1h = TRY(read_token_count(split, {"ephemeral_1h_input_tokens"}));
  // A reported total wins, even over a split that disagrees. Without one the split is summed, a
  // missing half counting as 0: 100 and none give 100. A sum that overflows fails the reading
  // instead of leaving the total unset.
  if (!counts.cache_write && (counts.cache_write_5m || counts.cache_write_1h)) {
    counts.cache_write = checked_add(counts.cache_write_5m.value_or(0), counts.cache_write_1h.value_or(0));
    if (!counts.cache_write) return fail(UsageError::CounterOverflow);
  }
  return counts;
}

UsageReading read_usage(const json::Value& usage) { return normalize_token_usage(usage, {.read_counts = read_counts}); }

}  // namespace

constinit const UsageSemantics USAGE{
    .read = read_usage, .accounting = UsageAccounting::PerMessage, .requests_carry_identity = true};

}  // namespace zarvick::claude
