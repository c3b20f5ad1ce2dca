#pragma once

// Codex reports running totals, after the events they paid for, and often more than once. The usage of a request is
// therefore the growth of the totals, and goes to the last event that the model wrote before the report.

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "providers/codex/rollout/cursor_state.h"
#include "providers/codex/rollout/meta.h"
#include "sql/connection.h"

namespace zarvick::codex {

/// The label of the event that a usage of its own is booked to, and its raw kind.
inline constexpr std::string_view UNCLAIMED_LABEL = "token_count";

/// The token accounting of one read of a rollout. It keeps its lasting part in `state`.
class TokenLedger {
 public:
  TokenLedger(sql::Connection& store, const CodexRolloutMeta& meta, FoldState& state);

  /// A usage that no event of the model's claimed: a request of its own, made where it was first reported.
  struct Unclaimed {
    std::string token_json;
    uint64_t line;
    int64_t ts_ms;
    std::string request_span;
    std::optional<std::string> model;
  };

  /// The usage that was reported while no event was waiting for one. An earlier read may have booked it as unclaimed.
  Result<std::optional<std::string>> take_pending_usage();
  /// Empties the pending usage, as the read or the turn ends.
  std::optional<Unclaimed> take_unclaimed_usage();
  /// Call it for each event of the model's; one without usage waits for the next report.
  void note_event(std::string_view uid, bool has_usage);

  /// Accounts the "info" of a "token_count" record.
  Result<void> account(const RolloutRecord& record);

  bool has_baseline() const { return state_.prev_totals.has_value(); }
  /// Counts from the totals of a fork's parent, unless the next report shows that the fork started from nothing.
  void inherit_baseline(const CodexTokenTotals& totals, std::string marker_uid);

  /// Whether all that the ledger knows is in `state` and in the store.
  bool is_settled() const;
  /// Ends the read: joins the spans of each request, and corrects what earlier reads wrote.
  Result<void> finish();

 private:
  /// Counters or, where they cannot be had, the report's totals as JSON.
  using Usage = std::variant<CodexTokenTotals, std::string>;

  /// Totals that could not be read. Their event keeps them as they are, unless a later report covers the request.
  struct RawAssignment {
    std::string uid;
    std::string token_json;
    uint64_t generation;
  };

  void note_unreadable(const json::Value& totals);
  Result<void> settle_inherited_baseline(const CodexTokenTotals& totals, const std::optional<CodexTokenTotals>& last);
  std::optional<CodexTokenTotals> first_usage(const CodexTokenTotals& totals,
                                              const std::optional<CodexTokenTotals>& last) const;
  void close_request();
  void start_request(const CodexTokenTotals& totals);
  void combine_pending_usage(const CodexTokenTotals& usage, const json::Value& totals, const RolloutRecord& record);
  std::optional<std::string> pending_usage_json();
  Result<void> attach_pending_usage();
  Result<void> merge_request_spans();
  Result<void> reset_codex_token_json();

  sql::Connection& store_;
  const CodexRolloutMeta& meta_;
  FoldState& state_;
  /// Where the request in progress began. Every report starts a new span, even one that ends no request.
  uint64_t span_start_;
  std::optional<Usage> pending_;
  /// Where the pending usage was first reported, in the form of an unclaimed usage without its counts.
  std::optional<Unclaimed> pending_origin_;
  /// An unreadable report came before all model output, so there was a baseline and it is lost.
  bool baseline_unreadable_ = false;
  std::set<std::string, std::less<>> untokened_;
  std::vector<RawAssignment> assignments_;
  /// From a span to the first span of its request.
  std::map<std::string, std::string, std::less<>> merged_spans_;
};

}  // namespace zarvick::codex
