#include "providers/kit/usage_counters.h"

namespace zarvick::kit {
namespace {

constexpr UsageCounter MESSAGE_TOKENS[] = {
    {"input", &TokenCounts::input},
    {"output", &TokenCounts::output},
    {"reasoning", &TokenCounts::reasoning},
    {"total", &TokenCounts::provider_total},
};

constexpr UsageCounter MESSAGE_CACHE[] = {
    {"read", &TokenCounts::cache_read},
    {"write", &TokenCounts::cache_write},
};

UsageReading read_message_tokens(const json::Value& tokens) {
  if (tokens.is_null()) return std::nullopt;
  auto counts = TRY(read_usage_counters(tokens, MESSAGE_TOKENS));
  if (const auto& cache = tokens["cache"]; cache.is_present() && !cache.is_null()) {
    const auto cached = TRY(read_usage_counters(cache, MESSAGE_CACHE));
    counts.cache_read = cached.cache_read;
    counts.cache_write = cached.cache_write;
  }
  return usage_of(counts);
}

}  // namespace

UsageResult<TokenCount> read_usage_counter(const json::Value& counter) {
  const TokenCount count = counter.unsigned_integer();
  if (counter.is_present() && !count) return fail(UsageError::NonIntegerCounter);
  return count;
}

UsageResult<TokenCounts> read_usage_counters(const json::Value& usage, std::span<const UsageCounter> counters) {
  if (!usage.is_object()) return fail(UsageError::NotAnObject);
  TokenCounts counts;
  for (const auto& [key, count] : counters) counts.*count = TRY(read_usage_counter(usage[key]));
  return counts;
}

UsageReading usage_of(const TokenCounts& counts) {
  if (counts.empty()) return std::nullopt;
  return counts.totals();
}

constinit const UsageSemantics MESSAGE_TOKENS_USAGE{.read = read_message_tokens,
                                                   .accounting = UsageAccounting::PerMessage};

}  // namespace zarvick::kit
