#include "session_usage/summary.h"

#include <cmath>

#include "base/number.h"
#include "base/text.h"
#include "session_usage/request_row.h"
#include "session_usage/token_usage.h"

namespace zarvick {
namespace {

/// A request that wrote nothing to the cache split nothing, so its parts are known without being reported.
TokenCount known_part(const UsageTotals& usage, TokenCount UsageTotals::*part) {
  const bool wrote_nothing = usage.has_cache_write_tokens && usage.cache_write_tokens == 0;
  return !(usage.*part) && wrote_nothing ? TokenCount(0) : usage.*part;
}

/// An optional figure survives only when both sides know it. Absent when the sum cannot be held.
std::optional<UsageTotals> add_usage_totals(const UsageTotals& a, const UsageTotals& b) {
  bool fits = true;
  const auto add = [&](uint64_t x, uint64_t y) {
    const TokenCount sum = checked_add(x, y);
    fits = fits && sum;
    return sum.value_or(0);
  };
  const auto add_known = [&](TokenCount x, TokenCount y) { return x && y ? TokenCount(add(*x, *y)) : std::nullopt; };
  const auto add_part = [&](auto part) { return add_known(known_part(a, part), known_part(b, part)); };

  UsageTotals sum{
      .input_tokens = add(a.input_tokens, b.input_tokens),
      .output_tokens = add(a.output_tokens, b.output_tokens),
      .reasoning_tokens = add_known(a.reasoning_tokens, b.reasoning_tokens),
      .cache_read_tokens = add(a.cache_read_tokens, b.cache_read_tokens),
      .cache_write_tokens = add(a.cache_write_tokens, b.cache_write_tokens),
      .cache_write_5m_tokens = add_part(&UsageTotals::cache_write_5m_tokens),
      .cache_write_1h_tokens = add_part(&UsageTotals::cache_write_1h_tokens),
      .provider_total_tokens = add_known(a.provider_total_tokens, b.provider_total_tokens),
      .has_input_tokens = a.has_input_tokens || b.has_input_tokens,
      .has_output_tokens = a.has_output_tokens || b.has_output_tokens,
      .has_reasoning_tokens = a.has_reasoning_tokens || b.has_reasoning_tokens,
      .has_cache_read_tokens = a.has_cache_read_tokens || b.has_cache_read_tokens,
      .has_cache_write_tokens = a.has_cache_write_tokens || b.has_cache_write_tokens,
  };
  if (a.reported_cost_usd && b.reported_cost_usd) sum.reported_cost_usd = *a.reported_cost_usd + *b.reported_cost_usd;
  if (!fits || !std::isfinite(sum.reported_cost_usd.value_or(0))) return std::nullopt;
  return sum;
}

class UsageSummaryAccumulator {
 public:
  explicit UsageSummaryAccumulator(SessionKey session)
      : summary_{.source = std::string(session.source), .session_id = std::string(session.session_id)} {}

  void fold_request_usage(const SessionRequestRow& request, const RequestUsageEvaluation& evaluation) {
    ++summary_.total_request_count;
    summary_.first_ts_ms = min_present(summary_.first_ts_ms, request.first_ts_ms);
    summary_.last_ts_ms = max_present(summary_.last_ts_ms, request.last_ts_ms);
    if (non_empty(request.model)) summary_.models.insert(*request.model);
    summary_.diagnostics.insert(evaluation.diagnostics.begin(), evaluation.diagnostics.end());
    if (evaluation.usage) add_usage(*evaluation.usage, evaluation.accounting);
  }

  SessionUsageSummary finish_usage_summary() && {
    if (total_) {
      warn_of_partial_figures();
      if (!summary_.overflowed && !summary_.diagnostics.contains(UsageWarning::UnresolvedRequestIdentity))
        report_total();
    }
    return std::move(summary_);
  }

 private:
  void add_usage(const UsageTotals& usage, UsageAccounting accounting) {
    ++summary_.request_count;
    summary_.accounting.insert(accounting);
    saw_split_ = saw_split_ || usage.cache_write_5m_tokens || usage.cache_write_1h_tokens;
    saw_cost_ = saw_cost_ || usage.reported_cost_usd;
    if (const auto sum = total_ ? add_usage_totals(*total_, usage) : usage)
      total_ = sum;
    else
      summary_.overflowed = true;
  }

  void warn_of_partial_figures() {
    if (saw_split_ && !(total_->cache_write_5m_tokens && total_->cache_write_1h_tokens)) {
      summary_.diagnostics.insert(UsageWarning::PartialCacheWriteSplit);
    }
    if (saw_cost_ && !total_->reported_cost_usd) summary_.diagnostics.insert(UsageWarning::PartialReportedCost);
  }

  /// A session has one source, and so one kind of accounting.
  void report_total() {
    summary_.usage = report_usage(*total_, *summary_.accounting.begin());
    if (!summary_.usage) summary_.diagnostics.insert(UsageWarning::CountNotRepresentable);
  }

  SessionUsageSummary summary_;
  std::optional<UsageTotals> total_;
  bool saw_split_ = false;
  bool saw_cost_ = false;
};

}  // namespace

Result<SessionUsageSummary> session_usage_summary(sql::Connection& store, SourceTable sources, SessionKey session) {
  const sql::Query query = select_requests(session);
  auto rows = TRY(store.query(query.text, query.arguments));
  UsageSummaryAccumulator accumulator(session);
  while (TRY(rows.next())) {
    const auto request = TRY(rows.read<SessionRequestRow>());
    accumulator.fold_request_usage(request, evaluate_request_usage(sources, request));
  }
  return std::move(accumulator).finish_usage_summary();
}

}  // namespace zarvick
