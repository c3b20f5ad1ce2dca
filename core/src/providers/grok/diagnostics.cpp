/*
 * Explains through coded caveats where the data of a Grok session is partial or inferred.
 * diagnose_write works from the parsed session and the counts of its write, and covers usage,
 * times, reasoning, subagents and unread updates. diagnose_stored_usage has only the store to go
 * by and covers usage alone. Both share the wording for logged and for missing usage.
 */
#include "providers/grok/diagnostics.h"

#include <algorithm>

#include "json/parse.h"
#include "providers/grok/logged_usage.h"
#include "providers/kit/caveats.h"

namespace zarvick::grok {
namespace {

constexpr std::string_view USAGE_PARTIAL = "GROK_USAGE_PARTIAL";

// At most one of the two caveats applies. With 3 turns from the log, 2 from updates and 1 without
// usage, only the partial one is added; without that last turn, only the mixed one. Turns covered
// by the log alone give neither.
void explain_logged_usage(kit::Caveats& caveats, const TurnCoverage& turns) {
  caveats.add_if(turns.without_usage != 0, USAGE_PARTIAL,
                 "{} grok turn(s) take their usage from logs/unified.jsonl and {} from turn_completed.usage; {} have "
                 "at most the context-window snapshot, which is not billing usage",
                 turns.from_log, turns.from_updates, turns.without_usage);
  caveats.add_if(
      turns.without_usage == 0 && turns.from_updates != 0, "GROK_USAGE_MIXED_SOURCES",
      "{} grok turn(s) take their usage from logs/unified.jsonl (their turn_completed.usage is kept as turn_usage and "
      "not counted) and {} from turn_completed.usage, which the log does not reach; each turn is counted once",
      turns.from_log, turns.from_updates);
}

void explain_missing_usage(kit::Caveats& caveats, std::optional<int64_t> context_tokens) {
  constexpr std::string_view CODE = "GROK_USAGE_CONTEXT_PROXY_ONLY";
  // Exactly one of these two calls adds a caveat, under the same code. The arguments are evaluated
  // even when the condition is false, so value_or(0) is needed, but that 0 is not reported.
  caveats.add_if(
      context_tokens.has_value(), CODE,
      "grok recorded no per-turn input/output tokens for this session; the only token fact is the updates.jsonl "
      "context-window snapshot (latest: {}), which can decrease on compaction and is not billing usage",
      context_tokens.value_or(0));
  caveats.add_if(!context_tokens, CODE,
                 "grok recorded no per-turn input/output tokens for this session, and its updates.jsonl carried no "
                 "totalTokens snapshot either");
}

void explain_usage(kit::Caveats& caveats, const std::vector<UpdateTurn>& turns, const WriteSummary& summary) {
  // Log coverage already counts the turns of both sources, so turns_with_usage is consulted only
  // when there is none.
  if (summary.log_coverage) return explain_logged_usage(caveats, *summary.log_coverage);
  if (summary.turns_with_usage == 0) {
    std::optional<int64_t> latest;
    // Keeps the last snapshot present, not the largest: totals of 900, none and 700 give 700.
    for (const UpdateTurn& turn : turns) latest = first_present(turn.total_tokens, latest);
    return explain_missing_usage(caveats, latest);
  }
  // Reached with at least one covered turn, so this tells partial coverage from full coverage,
  // which adds nothing.
  caveats.add_if(summary.turns_with_usage < turns.size(), USAGE_PARTIAL,
                 "{} of {} grok turns carried a turn_completed usage breakdown; the rest have at most the "
                 "context-window snapshot, which is not billing usage",
                 summary.turns_with_usage, turns.size());
}

void explain_times(kit::Caveats& caveats, const Session& session, const WrittenChat& chat) {
  const auto is_timed = [](const ChatMessage& message) { return message.timestamp_ms.has_value(); };
  // A single message with a time is enough to rule this caveat out, as is the mere existence of a
  // stream.
  const bool is_untimed = !session.has_updates_stream && std::ranges::none_of(session.messages, is_timed);
  caveats.add_if(is_untimed, "GROK_UPDATES_STREAM_MISSING",
                 "grok chat_history.jsonl carries no timestamps and this session has no updates.jsonl at all; event "
                 "times fall back to summary.json");
  // Independent of the caveat above, so a session without a stream can get both.
  caveats.add_if(chat.times_inherited != 0 || chat.times_from_created != 0, "GROK_TIMESTAMP_FROM_TURN",
                 "{} record(s) took their turn's recorded start or the preceding record's time, and {} took the "
                 "session's created_at, because updates.jsonl recorded no time of their own",
                 chat.times_inherited, chat.times_from_created);
}

void explain_subagents(kit::Caveats& caveats, const Session& session, const WrittenChat& chat) {
  const auto is_unlinked = [](const SubagentFile& child) { return !child.session_id; };
  // Spawn calls are counted from the transcript and the entries below from the metadata, so one
  // delegation may appear in both counts.
  caveats.add_count(chat.spawn_calls, "GROK_SUBAGENT_SPAWN_UNLINKED",
                    "{} subagent spawn call(s) in the transcript name no child session; the delegation is visible as a "
                    "tool call, and only a subagents/ metadata entry can link it");
  caveats.add_count(std::ranges::count_if(session.subagents, is_unlinked), "GROK_SUBAGENT_METADATA_UNLINKED",
                    "{} subagents/ entry(ies) recorded no child session id; the delegation is stored as unlinked "
                    "evidence and the child is not independently addressable");
}

/// Every record that is understood lies in a turn, so a stream without turns has nothing else either.
void explain_updates(kit::Caveats& caveats, const Session& session) {
  // Concerns a stream that exists but gave no turns; explain_times deals with a missing one.
  // Skipped rows are reported separately, so both caveats can apply.
  caveats.add_if(session.has_updates_stream && session.updates.turns.empty(), "GROK_UPDATES_STREAM_UNUSABLE",
                 "grok wrote an updates.jsonl for this session but none of it established a turn, a message or a tool "
                 "call; event times fall back to the transcript and the summary");
  caveats.add_count(session.updates.skipped_records, "GROK_UPDATES_ROWS_UNREAD",
                    "{} updates.jsonl row(s) carried a sessionUpdate this parser does not interpret (plan, "
                    "hook_execution, retry_state, …) and were skipped");
}

// What the stored rows of one session tell about its usage. The scan ends at the first logged row,
// so latest_context_tokens may be unset, although older rows have a snapshot, once is_logged is
// true.
struct StoredUsage {
  std::optional<int64_t> latest_context_tokens;
  bool is_logged = false;
};

Result<StoredUsage> read_stored_usage(sql::Connection& store, std::string_view session_id) {
  // Newest first, with the id settling equal times, so the first snapshot met is the latest.
  auto rows =
      TRY(store.query("SELECT token_json FROM session_events WHERE source = 'grok' AND session_id = ? AND token_json "
                      "IS NOT NULL ORDER BY ts_ms DESC, id DESC",
                      session_id));
  StoredUsage usage;
  while (!usage.is_logged && TRY(rows.next())) {
    // A token_json that does not parse counts as a row without facts and does not fail the
    // diagnosis.
    const json::Value facts = json::parse_or_absent(TRY(rows.read<std::string_view>()));
    // Set once and then kept, since the rows that follow are older.
    if (!usage.latest_context_tokens) usage.latest_context_tokens = facts["context_total_tokens"].integer();
    usage.is_logged = facts["source"].string() == USAGE_LOG_NAME;
  }
  return usage;
}

}  // namespace

HydrationDiagnostics diagnose_write(const Session& session, const WriteSummary& summary) {
  kit::Caveats caveats;
  explain_usage(caveats, session.updates.turns, summary);
  explain_times(caveats, session, summary.chat);
  caveats.add_count(summary.chat.encrypted_reasoning, "GROK_REASONING_ENCRYPTED",
                    "{} reasoning record(s) carried only an encrypted trace and no readable summary; each is recorded "
                    "as an encrypted_reasoning marker rather than as thinking text");
  explain_subagents(caveats, session, summary.chat);
  explain_updates(caveats, session);
  return caveats.list;
}

Result<HydrationDiagnostics> diagnose_stored_usage(sql::Connection& store, std::string_view session_id) {
  const StoredUsage usage = TRY(read_stored_usage(store, session_id));
  const TurnCoverage turns = TRY(grok_usage_turn_coverage(store, session_id));
  kit::Caveats caveats;
  // One logged row is enough to choose the log's wording. Otherwise usage from updates decides,
  // and only without either is the context snapshot brought up.
  if (usage.is_logged) {
    explain_logged_usage(caveats, turns);
  } else if (turns.from_updates == 0) {
    explain_missing_usage(caveats, usage.latest_context_tokens);
  } else {
    // Added even if each turn had usage, because the store holds no total to compare with, unlike
    // the turns that explain_usage has at hand.
    caveats.add_count(
        turns.from_updates, USAGE_PARTIAL,
        "{} grok turns carried a turn_completed usage breakdown; the stored rows cannot establish how many turns the "
        "session had, so any others have at most the context-window snapshot, which is not billing usage");
  }
  return caveats.list;
}

}  // namespace zarvick::grok
