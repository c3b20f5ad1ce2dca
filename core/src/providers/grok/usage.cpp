/*
 * Supplies the reader that normalize_token_usage calls for the counts of one request, taking each
 * count from the first of several spellings and the input without its cached part.
 */
#include "providers/grok/usage.h"

#include "session_usage/token_usage.h"

namespace zarvick::grok {
namespace {

/// Only the nested counts count, whatever the top level holds.
UsageResult<std::optional<TokenCounts>> read_counts(const json::Value& record, TokenCounts) {
  const json::Value& usage = record["usage"];
  // No usage is an ordinary case and gives no counts, whereas a usage of another type than object
  // is an error.
  if (usage.is_absent()) return std::nullopt;
  if (!usage.is_object()) return fail(UsageError::NotAnObject);
  TokenCounts counts{
      .input = TRY(read_token_count(usage, {"inputTokens", "input_tokens", "promptTokens"})),
      .output = TRY(read_token_count(usage, {"outputTokens", "output_tokens", "completionTokens"})),
      .reasoning = TRY(read_token_count(usage, {"reasoningTokens", "thoughtTokens", "thinkingTokens"})),
      .cache_read = TRY(read_token_count(usage, {"cachedReadTokens", "cacheReadTokens", "cache_read_input_tokens"})),
      .cache_write = TRY(read_token_count(
          usage, {"cachedWriteTokens", "cacheWriteTokens", "cacheCreationTokens", "cache_creation_input_tokens"})),
      .provider_total = TRY(read_token_count(usage, {"totalTokens", "total_tokens"})),
  };
  // An input of 1000 with 800 read from the cache becomes 200, so that the cached tokens are not
  // counted twice.
  if (counts.input) counts.input = TRY(uncached_input(counts.input, counts.cache_read));
  return counts;
}

UsageReading read_usage(const json::Value& usage) { return normalize_token_usage(usage, {.read_counts = read_counts}); }

}  // namespace

// Being initialised at compile time, it is ready for other static objects whatever the order of
// their construction.
constinit const UsageSemantics USAGE{.read = read_usage, .accounting = UsageAccounting::PerRequest};

}  // namespace zarvick::grok
