/*
 * Turns the running token totals of a rollout into usage per request and books it to the session's
 * events. Model events enter through note_event and token reports through account, which takes the
 * growth over the stored totals and gives it to the waiting event, or holds it as pending until a
 * take method collects it. What must outlast one read lives in the shared FoldState; raw
 * assignments, merged spans and untokened events last only as long as the ledger. finish has to
 * come last, since it writes the corrections that the earlier steps merely collected.
 */
#include "providers/codex/rollout/token_ledger.h"

#include "ingest/presence.h"

namespace zarvick::codex {

TokenLedger::TokenLedger(sql::Connection& store, const CodexRolloutMeta& meta, FoldState& state)
    : store_(store), meta_(meta), state_(state), span_start_(state.request_span) {
  // The event left waiting by an earlier read joins the set again, so that finish can still
  // correct the usage stored for it.
  if (state.untokened_assistant_uid) untokened_.insert(*state.untokened_assistant_uid);
}

std::optional<std::string> TokenLedger::pending_usage_json() {
  auto usage = std::exchange(pending_, std::nullopt);
  if (!usage) return std::nullopt;
  if (const auto* counters = std::get_if<CodexTokenTotals>(&*usage)) return token_counters_to_json(*counters);
  return std::get<std::string>(std::move(*usage));
}

Result<std::optional<std::string>> TokenLedger::take_pending_usage() {
  const auto origin = std::exchange(pending_origin_, std::nullopt);
  if (origin) {
    // The usage is about to go to a model event, so a row that booked it on its own must go first,
    // or the same tokens would count twice.
    TRY(drop_location_rows(store_, "session_events", "source = 'codex' AND session_id = ? AND event_uid = ?",
                           {meta_.session_id, line_uid(origin->line, UNCLAIMED_LABEL)}));
  }
  return pending_usage_json();
}

std::optional<TokenLedger::Unclaimed> TokenLedger::take_unclaimed_usage() {
  auto origin = std::exchange(pending_origin_, std::nullopt);
  auto usage = pending_usage_json();
  if (!origin || !usage) return std::nullopt;
  origin->token_json = std::move(*usage);
  return origin;
}

void TokenLedger::note_event(std::string_view uid, bool has_usage) {
  // Only the latest event waits. An event without usage takes the place of the one before it,
  // which stays in untokened_ and so has its stored usage cleared by finish.
  state_.untokened_assistant_uid = has_usage ? std::nullopt : owned(uid);
  if (!has_usage) untokened_.emplace(uid);
}

Result<void> TokenLedger::account(const RolloutRecord& record) {
  const json::Value& info = record.payload["info"];
  const json::Value& reported = info["total_token_usage"];
  if (reported.is_absent()) return {};
  const auto totals = token_counters_from_json(reported);
  if (!totals) {
    note_unreadable(reported);
    return {};
  }

  const auto last = token_counters_from_json(info["last_token_usage"]);
  // Comes before the has_baseline tests, because it may drop inherited totals and so send this
  // report to first_usage.
  TRY(settle_inherited_baseline(*totals, last));
  // With stored totals of 100 input and 20 output, a report of 150 and 30 gives a usage of 50 and
  // 10.
  const auto usage = has_baseline() ? token_counters_delta(*totals, *state_.prev_totals) : first_usage(*totals, last);
  if (has_baseline() && (!usage || usage == CodexTokenTotals())) {
    // A repeat or a regression: its events belong to the request of the next report.
    ++state_.request_span;
    return {};
  }
  if (usage) {
    // Must run before start_request, which moves the generation and the span start that it
    // compares with.
    close_request();
    combine_pending_usage(*usage, reported, record);
    TRY(attach_pending_usage());
  }
  // Reached without a usage too: a first report that only tells where counting starts becomes the
  // baseline of the next one.
  start_request(*totals);
  return {};
}

void TokenLedger::note_unreadable(const json::Value& totals) {
  if (const auto& uid = state_.untokened_assistant_uid) {
    // The generation lets close_request discard this text if a readable report arrives before the
    // baseline changes.
    assignments_.push_back({*uid, json::to_text(totals), state_.baseline_generation});
  }
  baseline_unreadable_ |= !has_baseline() && !state_.saw_model_output;
  ++state_.request_span;
}

void TokenLedger::inherit_baseline(const CodexTokenTotals& totals, std::string marker_uid) {
  state_.prev_totals = totals;
  state_.inherited_baseline_marker = std::move(marker_uid);
  // A new generation and span start keep close_request from touching what was collected before the
  // inherited baseline.
  ++state_.baseline_generation;
  span_start_ = state_.request_span;
}

Result<void> TokenLedger::settle_inherited_baseline(const CodexTokenTotals& totals,
                                                    const std::optional<CodexTokenTotals>& last) {
  // The exchange lets only the first readable report judge an inherited baseline, whichever way it
  // decides.
  const auto marker_uid = std::exchange(state_.inherited_baseline_marker, std::nullopt);
  if (!marker_uid || !has_baseline()) return {};
  const auto [applied, basis] = classify_inherited_baseline(*state_.prev_totals, totals, last);
  if (!applied) state_.prev_totals.reset();
  return store_.execute(
      "UPDATE session_markers "
      "SET payload_json = json_set(payload_json, '$.inherited_baseline', ?1, '$.inherited_baseline_basis', ?2) "
      "WHERE source = 'codex' AND session_id = ?3 AND marker_uid = ?4 AND json_valid(payload_json)",
      applied ? "applied" : "dropped", basis, meta_.session_id, *marker_uid);
}

/// The usage of a report that has no totals before it; absent when it tells only where counting starts.
std::optional<CodexTokenTotals> TokenLedger::first_usage(const CodexTokenTotals& totals,
                                                         const std::optional<CodexTokenTotals>& last) const {
  if (baseline_unreadable_) return std::nullopt;
  // The totals of a thread with a history base include tokens that its rollout does not show.
  const bool only_last_is_own = meta_.has_history_base ? last && token_counters_delta(totals, *last) : last == totals;
  // Without a history base both branches give the totals, since `last` then has to equal them.
  // With one, totals of 900 and a `last` of 50 give 50, while a missing `last` gives 900.
  if (state_.saw_model_output) return only_last_is_own ? last : totals;
  // A first reply may be nothing but a tool call, which does not count as model output and yet was paid for.
  return state_.untokened_assistant_uid && only_last_is_own ? last : std::nullopt;
}

/// A readable report has covered the request: its unreadable ones are moot, and its spans become one.
void TokenLedger::close_request() {
  while (!assignments_.empty() && assignments_.back().generation == state_.baseline_generation) assignments_.pop_back();
  // With a start of 4 and a current span of 6, spans 6 and 5 map to 4, and 4 needs no entry.
  for (uint64_t span = state_.request_span; span > span_start_; --span) {
    merged_spans_.emplace(std::to_string(span), std::to_string(span_start_));
  }
}

void TokenLedger::start_request(const CodexTokenTotals& totals) {
  state_.prev_totals = totals;
  ++state_.baseline_generation;
  span_start_ = ++state_.request_span;
  baseline_unreadable_ = false;
}

void TokenLedger::combine_pending_usage(const CodexTokenTotals& usage, const json::Value& totals,
                                        const RolloutRecord& record) {
  if (!pending_) {
    pending_ = usage;
    pending_origin_ = Unclaimed{.line = record.line,
                                .ts_ms = record.ts_ms,
                                .request_span = std::to_string(state_.request_span),
                                .model = state_.model};
  } else if (const auto* held = std::get_if<CodexTokenTotals>(&*pending_)) {
    // If a counter overflows, the report's totals are held as text instead. Usages that follow are
    // not added to such text.
    const auto sum = token_counters_sum(*held, usage);
    pending_ = sum ? Usage(*sum) : Usage(json::to_text(totals));
  }
}

Result<void> TokenLedger::attach_pending_usage() {
  const auto uid = std::exchange(state_.untokened_assistant_uid, std::nullopt);
  if (!uid) return {};
  // Without this, reset_codex_token_json would set the usage written below back to NULL.
  untokened_.erase(*uid);
  return store_.execute(
      "UPDATE session_events SET token_json = ?1 "
      "WHERE source = 'codex' AND session_id = ?2 AND event_uid = ?3 AND token_json IS NOT ?1",
      TRY(take_pending_usage()), meta_.session_id, *uid);
}

bool TokenLedger::is_settled() const {
  // The spans must be equal because the next ledger takes its start from request_span alone and
  // could not join the earlier spans of an open request.
  return !pending_ && span_start_ == state_.request_span && !baseline_unreadable_ && assignments_.empty();
}

Result<void> TokenLedger::finish() {
  TRY(merge_request_spans());
  return reset_codex_token_json();
}

/// No index leads to a span, so the session's events are gone through once for all of them.
Result<void> TokenLedger::merge_request_spans() {
  if (merged_spans_.empty()) return {};
  // The rows are collected before the first update, as the updates change the column that the
  // query filters on.
  const auto events = TRY(store_.all<std::pair<int64_t, std::string>>(
      "SELECT id, request_span FROM session_events WHERE source = 'codex' AND session_id = ?1 "
      "AND request_span IN (SELECT key FROM json_each(?2)) ORDER BY id",
      meta_.session_id, json::to_text(merged_spans_)));
  for (const auto& [id, span] : events) {
    TRY(store_.execute("UPDATE session_events SET request_span = ? WHERE id = ?", merged_spans_[span], id));
  }
  return {};
}

/// Writing an event again keeps its stored usage, which an earlier read may have given it on less evidence.
Result<void> TokenLedger::reset_codex_token_json() {
  for (const RawAssignment& assignment : assignments_) {
    // Erasing tells whether the event still lacks a usage and also spares it from the clearing
    // below. If one event has two unreadable reports, the first one wins.
    if (!untokened_.erase(assignment.uid)) continue;
    TRY(store_.execute(
        "UPDATE session_events SET token_json = ?1 WHERE source = 'codex' AND session_id = ?2 AND event_uid = ?3 "
        "AND location <> 'remote' AND token_json IS NOT ?1",
        assignment.token_json, meta_.session_id, assignment.uid));
  }
  if (untokened_.empty()) return {};
  return store_.execute(
      "UPDATE session_events SET token_json = NULL WHERE source = 'codex' AND session_id = ?1 "
      "AND location <> 'remote' AND token_json IS NOT NULL AND event_uid IN (SELECT value FROM json_each(?2))",
      meta_.session_id, json::to_text(untokened_));
}

}  // namespace zarvick::codex
