/*
 * Reads and writes Codex usage objects and calculates with them, counter by counter over
 * TOKEN_COUNTERS. One counter that cannot be read, subtracted or added makes the whole result
 * absent, so callers need not handle partly valid totals.
 */
#include "providers/codex/rollout/token_totals.h"

#include "base/number.h"

namespace zarvick::codex {
namespace {

std::optional<CodexTokenTotals> combine(CodexTokenTotals a, const CodexTokenTotals& b,
                                        std::optional<uint64_t> (*operation)(uint64_t, uint64_t)) {
  for (const auto& [key, field] : TOKEN_COUNTERS) {
    const auto result = operation(a.*field, b.*field);
    if (!result) return std::nullopt;
    a.*field = *result;
  }
  return a;
}

}  // namespace

std::optional<CodexTokenTotals> token_counters_from_json(const json::Value& usage) {
  if (!usage.is_object()) return std::nullopt;
  CodexTokenTotals counters;
  for (const auto& [key, field] : TOKEN_COUNTERS) {
    const json::Value& count = usage[key];
    if (count.has_value() && !count.unsigned_integer()) return std::nullopt;
    counters.*field = count.unsigned_integer().value_or(0);
  }
  return counters;
}

std::string token_counters_to_json(const CodexTokenTotals& counters) {
  json::Object usage;
  for (const auto& [key, field] : TOKEN_COUNTERS) usage.set(key, counters.*field);
  return json::to_text(json::Value(std::move(usage)));
}

std::optional<CodexTokenTotals> token_counters_delta(const CodexTokenTotals& current,
                                                     const CodexTokenTotals& previous) {
  return combine(current, previous, checked_sub<uint64_t>);
}

std::optional<CodexTokenTotals> token_counters_sum(const CodexTokenTotals& a, const CodexTokenTotals& b) {
  return combine(a, b, checked_add<uint64_t>);
}

InheritedBaseline classify_inherited_baseline(const CodexTokenTotals& inherited, const CodexTokenTotals& totals,
                                              const std::optional<CodexTokenTotals>& last) {
  // Totals equal to the last request hold nothing from before it. This is tested first, since such
  // totals may exceed the inherited ones and would then pass for growth.
  if (last == totals) return {false, "last_token_usage"};
  const auto growth = token_counters_delta(totals, inherited);
  if (!growth) return {false, "regression"};
  // With 100 inherited and totals of 130, a `last` of 30 confirms the baseline. A different or
  // missing `last` still applies it, but as "no_evidence".
  return {true, growth == last ? "last_token_usage" : "no_evidence"};
}

}  // namespace zarvick::codex
