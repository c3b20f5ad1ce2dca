/*
 * Plugs Grok into the shared session sweep and follows it with the import of the usage log. For
 * each session the sweep uses the callbacks given here to stamp, read and write it; reading parses
 * the files and returns a closure that does the writing later. The log comes second so that its
 * rows can find the sessions just catalogued. Trouble with the log is reported without undoing the
 * sessions' result, except that a cancellation ends the sweep.
 */
#include "providers/grok/sweep.h"

#include "base/output.h"
#include "providers/grok/listing.h"
#include "providers/grok/log_import.h"
#include "providers/grok/logged_usage.h"
#include "providers/grok/roots.h"
#include "providers/grok/usage_replay.h"
#include "providers/grok/writer.h"
#include "providers/kit/session_sweep.h"

namespace zarvick::grok {
namespace {

constexpr std::string_view SECTION = "grok_events_v4";

Result<kit::WrittenSession> write_session(sql::Connection& store, const Session& session) {
  const WriteSummary summary = TRY(write_grok_session(store, session));
  const bool has_events = summary.chat.events != 0;
  // Markers or subagents alone count as evidence, so a session without chat events can have
  // evidence and still report no events.
  return kit::WrittenSession{.session_id = session.id,
                             .rows = summary.chat.history_rows,
                             .has_evidence = has_events || summary.marker_changes != 0 || !session.subagents.empty(),
                             .has_events = has_events};
}

Result<kit::SessionWrite> read_session(std::string_view chat_history) {
  Session session = TRY(parse_grok_session(chat_history));
  // The closure owns the parsed session, because the local one is gone by the time the write runs.
  return [session = std::move(session)](SweepContext& context) { return write_session(context.store, session); };
}

Result<std::string> session_stamp(std::string_view chat_history) { return TRY(stamp_session(chat_history)).stamp; }

// A replay marker makes a session due by itself, whatever its stamp says.
Result<bool> awaits_replay(const SweepContext& context, SessionKey session) {
  return has_grok_usage_replay_marker(context.store, session.session_id);
}

/// Usage events come from the log, so they do not show that the chat is still stored.
Result<bool> has_chat_events(sql::Connection& store, SessionKey session) {
  // `IS NOT` also accepts rows whose `raw_kind` is NULL; with `<>` the comparison would be NULL
  // and those chat events would be missed.
  return store.has_row("SELECT 1 FROM session_events WHERE source = ? AND session_id = ? AND raw_kind IS NOT ?",
                       session.source, session.session_id, USAGE_RAW_KIND);
}

constexpr kit::SessionSweep SESSIONS{
    .source = SOURCE,
    .section = SECTION,
    .session_noun = "Grok session(s)",
    .unit_noun = "directories",
    .edge_evidence_kind = SUBAGENT_EVIDENCE,
    .list = collect_grok_chat_histories,
    .stamp = session_stamp,
    .read = read_session,
    .is_due = awaits_replay,
    .has_events = has_chat_events,
};

void print_import(const ImportSummary& summary) {
  // A zero count prints nothing, and a count of 2 adds a piece such as ", 2 with no session".
  const auto note = [](uint64_t count, std::string_view what) {
    return count == 0 ? "" : fmt::format(", {} {}", count, what);
  };
  print_notice("  [grok] +{} usage rows from logs/unified.jsonl ({} sessions{}{}{})", summary.inserted_rows,
               summary.refreshed_sessions, note(summary.sessionless_rows, "with no session"),
               note(summary.unreadable_rows, "unreadable rows"),
               note(summary.waiting_rows, "retained for sessions not indexed"));
}

Result<void> import_usage_log(SweepContext& context, std::string_view log) {
  // A sweep limited to certain paths skips the log when it lies outside them.
  if (root_is_outside(context.path_filter, log)) return {};
  const auto summary = run_grok_unified_import(context.store, log);
  if (summary) {
    // Stays quiet when the log had nothing new to read.
    if (summary->bytes_read != 0) print_import(*summary);
    return {};
  }
  // Cancellation must reach the caller. Any other failure is counted as a problem and the sweep
  // carries on.
  if (summary.error().is(ErrorKind::Cancelled)) return fail(summary.error());
  context.problems.add();
  print_notice("  [grok] unreadable {}: {}", utf8_lossy(log), summary.error());
  return {};
}

Result<uint64_t> sweep_grok(SweepContext& context) {
  // The count returned covers the sessions' rows only; imported usage rows appear just in the
  // printed notice.
  const uint64_t rows = TRY(kit::sweep_sessions(SESSIONS, context, sessions_root(context.roots.home)));
  TRY(import_usage_log(context, usage_log_path(context.roots.home)));
  return rows;
}

// The log lies outside the sessions folder, so it is added to the inventory separately.
std::vector<InventoryRecord> usage_log_inventory(const ProviderRoots& roots) {
  return inventory_of_files({usage_log_path(roots.home)});
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = sweep_grok}};
// Shares SECTION with the session sweep, so the two names cannot drift apart.
constexpr std::string_view GENERATION_STAMPS[] = {SECTION};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{
    .phases = PHASES,
    .root_variable = ROOT_VARIABLE,
    .generation_stamps = GENERATION_STAMPS,
    .extra_inventory = usage_log_inventory,
    .begin_sweep = begin_sweep_inventory,
};

}  // namespace zarvick::grok
