#include "providers/muse/usage.h"

#include "session_usage/token_usage.h"

namespace zarvick::muse {
namespace {

UsageResult<std::optional<TokenCounts>> read_counts(const json::Value& usage, TokenCounts counts) {
  const TokenCount input = TRY(read_token_count(usage, {"input_tokens"}));
  counts.cache_read = TRY(read_token_count(usage, {"cache_read_tokens", "cached_tokens"}));
  counts.cache_write = TRY(read_token_count(usage, {"cache_write_tokens"}));
  counts.input = TRY(uncached_input(input, counts.cache_read));
  return counts;
}

UsageReading read_usage(const json::Value& usage) {
  return normalize_token_usage(usage, {.reasoning_key = "reasoning_tokens", .read_counts = read_counts});
}

}  // namespace

constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerRequest};

}  // namespace zarvick::muse
