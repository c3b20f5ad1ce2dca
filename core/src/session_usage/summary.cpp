/*
 * Computes a session's usage summary, unless a kept one can be read. One pass over the session's
 * events groups them into requests, holding for each only its least id, its time span and the
 * range of its texts. The requests are then sorted, each is evaluated, and an accumulator folds
 * them into counts, warnings and a running total. That total is handed out only if it did not
 * overflow and each request could be identified as its source promises.
 */
#include "session_usage/summary.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "session_usage/request_row.h"
#include "session_usage/token_usage.h"
#include "store/schema/requests_view.h"

namespace zarvick {
namespace {

// The summary groups a session's events into requests itself, by the same key as the view `session_requests`, from
// the rows of the index that covers them (`idx_session_events_requests`): the view's exact DISTINCT counts cost a
// temporary b-tree for every request, and its events are read from the table.
const std::string& select_request_events() {
  // Built once and then shared. The order of the columns matters: the grouping reads 0 to 2 by
  // position, and `add_event` reads 3 to 5.
  static const std::string query = fmt::format(
      "SELECT e.id, {} AS request_key, e.ts_ms, e.model, e.provider, e.token_json\n"
      "FROM session_events e\nWHERE e.source = ? AND e.session_id = ?\n  AND {}",
      REQUEST_KEY, REQUEST_EVENTS);
  return query;
}

Result<void> check_text(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail("Conversion error in {}, invalid utf-8", what);
  return {};
}

/// The least of the values that a request's events hold, in SQLite's order of text, and whether they differ.
class ValueRange {
 public:
  // An absent value is skipped and makes no difference by itself: "b", absent, "a" leaves "a" as
  // the least with 2 variants, while "b", absent, "b" leaves 1.
  void add(std::optional<std::string_view> value) {
    if (!value) return;
    if (!least_) {
      least_ = std::string(*value);
    } else if (*value != *least_) {
      // Stays set, since a later value cannot undo a difference.
      several_ = true;
      if (*value < *least_) least_ = std::string(*value);
    }
  }

  /// Fails as reading the view's least value would.
  Result<void> check(std::string_view what) const { return least_ ? check_text(*least_, what) : Result<void>(); }

  const std::optional<std::string>& least() const { return least_; }
  /// 2 for any number above 1.
  int64_t variants() const { return !least_ ? 0 : several_ ? 2 : 1; }

 private:
  // Absent until the first value that is present.
  std::optional<std::string> least_;
  bool several_ = false;
};

/// A request as the summary reads it.
struct SummaryRequest {
  int64_t id = 0;
  RequestKeySource request_key_source = RequestKeySource::RecordId;
  int64_t first_ts_ms = 0;
  int64_t last_ts_ms = 0;
  ValueRange model;
  ValueRange provider;
  ValueRange token_json;

  // The facts hold a view of the least token text, so they are good only while this request lives
  // and gets no further event.
  RequestUsageFacts usage_facts(std::string_view source) const {
    return {.source = source,
            .request_key_source = request_key_source,
            .provider_variants = provider.variants(),
            .model_variants = model.variants(),
            .token_json = token_json.least(),
            .usage_variants = token_json.variants()};
  }

  // The first event of a request comes through here too. Its id and time already seeded the fields
  // and change nothing, but its texts are added only here.
  Result<void> add_event(const sql::Statement& row, int64_t id, int64_t ts_ms) {
    this->id = std::min(this->id, id);
    first_ts_ms = std::min(first_ts_ms, ts_ms);
    last_ts_ms = std::max(last_ts_ms, ts_ms);
    model.add(TRY(row.stored_text(3)));
    provider.add(TRY(row.stored_text(4)));
    token_json.add(TRY(row.stored_text(5)));
    return {};
  }

  // To be called after the last event, as a later one may still replace the least value. A text
  // that is not the least is not checked.
  Result<void> check() const {
    TRY(model.check("model"));
    TRY(provider.check("provider"));
    return token_json.check("token_json");
  }
};

/// The rule that chose a key is the word before its first colon.
Result<RequestKeySource> key_source_of(std::string_view key) {
  // For "request-id:abc" the word is "request-id". A key without a colon is taken whole.
  const auto source = parse_name<RequestKeySource>(key.substr(0, key.find(':')));
  if (!source) return fail("Unknown request key '{}'", utf8_lossy(key));
  return *source;
}

/// The session's requests, by their first time and then id, as the view orders them.
Result<std::vector<SummaryRequest>> read_session_requests(sql::Connection& store, SessionKey session) {
  std::vector<SummaryRequest> requests;
  // Holds positions and not pointers, because the vector moves its requests as it grows.
  std::unordered_map<std::string, size_t> by_key;
  std::string last_key;
  size_t last = 0;
  auto rows = TRY(store.query(select_request_events(), session.source, session.session_id));
  while (TRY(rows.next())) {
    const auto id = TRY(rows.get<int64_t>(0));
    const std::string_view key = rows.column(1).bytes;
    const auto ts_ms = TRY(rows.get<int64_t>(2));
    // The events of one request mostly come one after the other.
    if (requests.empty() || key != last_key) {
      // Copied, because the key is a view of the current row and is compared with the next one.
      last_key = key;
      // The size is the position that a new request is about to take. For keys A, B, A the third
      // event finds position 0 again.
      const auto [found, added] = by_key.try_emplace(last_key, requests.size());
      if (added) {
        // Once for each request is enough: a key found again has the same bytes.
        TRY(check_text(key, "request_key"));
        requests.push_back(
            {.id = id, .request_key_source = TRY(key_source_of(key)), .first_ts_ms = ts_ms, .last_ts_ms = ts_ms});
      }
      last = found->second;
    }
    TRY(requests[last].add_event(rows, id, ts_ms));
  }
  for (const SummaryRequest& request : requests) TRY(request.check());
  // Only now are the first times and ids final, and the positions in the map no longer needed.
  std::ranges::sort(requests, {},
                    [](const SummaryRequest& request) { return std::pair(request.first_ts_ms, request.id); });
  return requests;
}

/// A request that wrote nothing to the cache split nothing, so its parts are known without being reported.
TokenCount known_part(const UsageTotals& usage, TokenCount UsageTotals::*part) {
  // A zero counts only if it was reported. Without the flag it may be a mere default, and the part
  // stays unknown.
  const bool wrote_nothing = usage.has_cache_write_tokens && usage.cache_write_tokens == 0;
  return !(usage.*part) && wrote_nothing ? TokenCount(0) : usage.*part;
}

/// An optional figure survives only when both sides know it. Absent when the sum cannot be held.
std::optional<UsageTotals> add_usage_totals(const UsageTotals& a, const UsageTotals& b) {
  // Shared by the adders below: one sum that overflows spoils the whole result, and the 0 put in
  // its place is never handed out.
  bool fits = true;
  const auto add = [&](uint64_t x, uint64_t y) {
    const TokenCount sum = checked_add(x, y);
    fits = fits && sum;
    return sum.value_or(0);
  };
  const auto add_known = [&](TokenCount x, TokenCount y) { return x && y ? TokenCount(add(*x, *y)) : std::nullopt; };
  // With a part of 100 on one side, a side that reports 0 cache writes and no split gives 100, but
  // one that wrote 50 without a split makes the part absent.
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
  // Adding two finite costs can still give infinity. An absent cost passes as 0.
  if (!fits || !std::isfinite(sum.reported_cost_usd.value_or(0))) return std::nullopt;
  return sum;
}

// Takes the requests one by one, then gives up its summary once: finishing moves the result out,
// so it is called on an rvalue and nothing may be folded afterwards.
class UsageSummaryAccumulator {
 public:
  explicit UsageSummaryAccumulator(SessionKey session)
      : summary_{.source = std::string(session.source), .session_id = std::string(session.session_id)} {}

  // A request without usage still counts towards the total number of requests, the time span, the
  // models and the warnings. Only one with usage reaches the running total and `request_count`.
  void fold_request_usage(const SummaryRequest& request, const RequestUsageEvaluation& evaluation) {
    ++summary_.total_request_count;
    summary_.first_ts_ms = min_present(summary_.first_ts_ms, request.first_ts_ms);
    summary_.last_ts_ms = max_present(summary_.last_ts_ms, request.last_ts_ms);
    if (non_empty(request.model.least())) summary_.models.insert(*request.model.least());
    summary_.diagnostics.insert(evaluation.diagnostics.begin(), evaluation.diagnostics.end());
    if (evaluation.usage) add_usage(*evaluation.usage, evaluation.accounting);
  }

  // Without a total to report, the summary still goes out with its counts, models and warnings.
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
    // Remembered apart from the total, which loses the figure as soon as one request lacks it.
    saw_split_ = saw_split_ || usage.cache_write_5m_tokens || usage.cache_write_1h_tokens;
    saw_cost_ = saw_cost_ || usage.reported_cost_usd;
    // The first usage is taken as it is. When a sum does not fit, the total keeps its former
    // value, and the flag keeps it from being reported.
    if (const auto sum = total_ ? add_usage_totals(*total_, usage) : usage)
      total_ = sum;
    else
      summary_.overflowed = true;
  }

  void warn_of_partial_figures() {
    // Either part missing is enough. If no request reported a part, nothing is partial and there
    // is no warning.
    if (saw_split_ && !(total_->cache_write_5m_tokens && total_->cache_write_1h_tokens)) {
      summary_.diagnostics.insert(UsageWarning::PartialCacheWriteSplit);
    }
    if (saw_cost_ && !total_->reported_cost_usd) summary_.diagnostics.insert(UsageWarning::PartialReportedCost);
  }

  /// A session has one source, and so one kind of accounting.
  void report_total() {
    // The set is not empty: `add_usage` inserts the accounting before it sets a total.
    summary_.usage = report_usage(*total_, *summary_.accounting.begin());
    if (!summary_.usage) summary_.diagnostics.insert(UsageWarning::CountNotRepresentable);
  }

  SessionUsageSummary summary_;
  // Absent until a request with usable usage is folded.
  std::optional<UsageTotals> total_;
  bool saw_split_ = false;
  bool saw_cost_ = false;
};

}  // namespace

// A summary computed here is returned without being kept.
Result<SessionUsageSummary> session_usage_summary(sql::Connection& store, SourceTable sources, SessionKey session) {
  if (auto kept = TRY(kept_session_usage_summary(store, session))) return std::move(*kept);
  return compute_session_usage_summary(store, sources, session);
}

// Reads the events and ignores any kept summary, which is why the code that keeps summaries calls
// it. An unreadable row or key is an error; a usage that cannot be read becomes a warning.
Result<SessionUsageSummary> compute_session_usage_summary(sql::Connection& store, SourceTable sources,
                                                          SessionKey session) {
  UsageSummaryAccumulator accumulator(session);
  for (const SummaryRequest& request : TRY(read_session_requests(store, session))) {
    accumulator.fold_request_usage(request, evaluate_request_usage(sources, request.usage_facts(session.source)));
  }
  return std::move(accumulator).finish_usage_summary();
}

}  // namespace zarvick
