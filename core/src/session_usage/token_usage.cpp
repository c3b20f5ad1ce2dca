/*
 * Turns one usage value from JSON into `UsageTotals`, with the field names that vary left to a
 * `UsageDialect`. `normalize_token_usage` reads the counts common to the sources, hands them to
 * the dialect's reader to complete, then adds the cost and flattens the result. The first bad
 * value ends the reading with an error, while an absent one passes through as an empty optional.
 */
#include "session_usage/token_usage.h"

namespace zarvick {
namespace {

const json::Value& first_with_value(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const json::Value& value = object[key]; value.has_value()) return value;
  }
  return json::Value::absent();
}

UsageResult<std::optional<double>> read_usage_cost(const json::Value& object,
                                                   std::initializer_list<std::string_view> keys) {
  const json::Value& value = first_with_value(object, keys);
  const auto cost = value.number();  // A JSON number is always finite.
  if (value.is_present() && (!cost || *cost < 0)) return fail(UsageError::InvalidCost);
  return cost;
}

}  // namespace

// The plain counts flatten an absent value to 0, so the `has_` flags are what still tells it from
// a reported 0.
UsageTotals TokenCounts::totals() const {
  return {
      .input_tokens = input.value_or(0),
      .output_tokens = output.value_or(0),
      .reasoning_tokens = reasoning,
      .cache_read_tokens = cache_read.value_or(0),
      .cache_write_tokens = cache_write.value_or(0),
      .cache_write_5m_tokens = cache_write_5m,
      .cache_write_1h_tokens = cache_write_1h,
      .provider_total_tokens = provider_total,
      .reported_cost_usd = cost_usd,
      .has_input_tokens = input.has_value(),
      .has_output_tokens = output.has_value(),
      .has_reasoning_tokens = reasoning.has_value(),
      .has_cache_read_tokens = cache_read.has_value(),
      .has_cache_write_tokens = cache_write.has_value(),
  };
}

UsageResult<TokenCount> read_token_count(const json::Value& object, std::initializer_list<std::string_view> keys) {
  const json::Value& value = first_with_value(object, keys);
  const TokenCount count = value.unsigned_integer();
  if (value.is_present() && !count) return fail(UsageError::NonIntegerCounter);
  return count;
}

UsageResult<TokenCount> uncached_input(TokenCount input, TokenCount cache_read) {
  // The check keeps the unsigned subtraction from wrapping. Input 100 with 30 cache reads gives
  // 70; an absent input counts as 0 here, so 30 cache reads fail against it.
  if (cache_read.value_or(0) > input.value_or(0)) return fail(UsageError::CounterRegressed);
  if (input) *input -= cache_read.value_or(0);
  return input;
}

UsageReading normalize_token_usage(const json::Value& usage, const UsageDialect& dialect) {
  if (usage.is_null()) return std::nullopt;
  if (!usage.is_object()) return fail(UsageError::NotAnObject);
  const TokenCounts common{
      .output = TRY(read_token_count(usage, {"output_tokens"})),
      .reasoning = TRY(read_token_count(usage, {dialect.reasoning_key})),
      .provider_total = TRY(read_token_count(usage, {"total_tokens"})),
  };
  auto counts = TRY(dialect.read_counts(usage, common));
  if (!counts) return std::nullopt;
  counts->cost_usd = TRY(read_usage_cost(usage, {"cost_usd", "costUSD", "total_cost_usd"}));
  // The reader works on a copy of `common` and may return counts without it, so both are checked.
  // The cost is already in `counts`, which makes a cost alone count as usage.
  if (common.empty() && counts->empty()) return std::nullopt;
  return counts->totals();
}

}  // namespace zarvick
