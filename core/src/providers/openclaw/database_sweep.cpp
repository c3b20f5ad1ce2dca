/*
 * Brings the conversations of the agent databases into the store, skipping those whose stored rows
 * are intact and whose saved entry still matches. For each selected database, a DatabaseCapture
 * goes through one snapshot and gathers new entries and the ids to keep; only then are vanished
 * sessions withdrawn and the old entries replaced. An entry is recorded after its rows are
 * committed, so the state never runs ahead of the store. A conversation that fails is reported and
 * the pass goes on, and a database that fails does not stop the others.
 */
#include "base/cancellation.h"
#include "base/quote.h"
#include "base/text.h"
#include "ingest/sweep_write.h"
#include "providers/kit/database/database_files.h"
#include "providers/kit/state_section.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/sweep.h"
#include "providers/openclaw/window_sync.h"
#include "providers/openclaw/windows.h"
#include "providers/openclaw/writer.h"
#include "sql/foreign.h"

namespace zarvick::openclaw {
namespace {

/// By database, the entry of each conversation.
constexpr std::string_view STAMPS_SECTION = "openclaw_session_stamps";

// What one pass gathers. It reaches the stamps and the sweep's report only after the pass has
// succeeded, so an abandoned pass leaves nothing in either.
struct CapturedDatabase {
  kit::SweepReport report;
  std::vector<json::Member> entries;
  /// The stored sessions that the database still accounts for.
  IdSet kept;
};

/// Reads one snapshot of a database, and writes its conversations many to a transaction, each in a savepoint.
class DatabaseCapture {
 public:
  DatabaseCapture(SweepContext& context, AgentDatabase database) : context_(context), database_(std::move(database)) {}

  // Callable once, on a temporary, because it moves the gathered result out. The result is
  // complete only after the group has committed, since new entries are added by its callbacks.
  Result<CapturedDatabase> run(const json::Value& old_entries) && {
    const auto too_many = fmt::format("OpenClaw database exceeds {} sessions", kit::MAX_DATABASE_SESSIONS);
    const auto conversations =
        TRY(sql::confirmed(database_.connection, [&] { return list_conversations(database_, too_many); }));
    TRY(group_.run_and_commit([&] { return visit_all(conversations, old_entries); }));
    // The entries were read after the rows they describe.
    TRY(sql::confirm_unchanged(database_.connection));
    return std::move(captured_);
  }

 private:
  Result<void> visit_all(const std::vector<Conversation>& conversations, const json::Value& old_entries) {
    for (const auto& conversation : conversations) {
      TRY(group_.check_cancelled());
      // Noted before the visit, so that a conversation that cannot be read now is not withdrawn as
      // vanished.
      captured_.kept.insert(conversation.id);
      TRY(visit(conversation, old_entries[conversation.id]));
    }
    return {};
  }

  /// Notes the conversation's entry from now on.
  Result<void> visit(const Conversation& conversation, const json::Value& old_entry) {
    WindowSummary summary;
    // The old entry counts only while the rows it describes are still in the store. Otherwise the
    // summary stays empty and the conversation is read and written whole.
    if (old_entry.is_present() && TRY(is_stored_intact(context_, conversation.id))) {
      if (is_current_entry(old_entry, conversation)) return keep_entry(conversation.id, old_entry);
      summary = TRY(window_summary(database_, conversation, old_entry));
    }
    const auto synced = sync_window_session(conversation, summary);
    // Overwritten concerns the whole snapshot, so it goes up to read_again_if_written in
    // sweep_database. Other errors are held against this conversation alone.
    if (!synced && synced.error().is(ErrorKind::Overwritten)) return synced;
    if (!synced) {
      TRY(give_up(conversation, synced.error()));
      // The old entry was either out of date or without intact rows, so keeping it makes the next
      // sweep try again. Without an old entry nothing is noted, which has the same effect.
      return keep_entry(conversation.id, old_entry);
    }
    // An entry says what is stored, so it waits for its rows to be committed.
    auto entry = TRY(stamp_entry(database_, conversation));
    // The id and the entry are captured by value, because the callback may run after this visit
    // has returned.
    group_.after_commit([this, id = conversation.id, entry] { captured_.entries.push_back({id, entry}); });
    return {};
  }

  Result<void> keep_entry(const std::string& id, const json::Value& entry) {
    if (entry.is_present()) captured_.entries.push_back({id, entry});
    return {};
  }

  Result<void> sync_window_session(const Conversation& conversation, const WindowSummary& summary) {
    const auto read =
        TRY(sql::confirmed(database_.connection, [&] { return read_windows(database_, conversation, summary); }));
    // The extent must match what was read: with a summary, `read` holds only part of the
    // conversation and must not be written as if it were the whole.
    const auto extent = summary ? Extent::Part : Extent::Whole;
    captured_.report.rows +=
        TRY(group_.write_unit([&] { return write_conversation(context_.store, read, database_.path, extent); }));
    if (extent == Extent::Whole) context_.problems.sessions.insert({std::string(SOURCE), conversation.id});
    return {};
  }

  Result<void> give_up(const Conversation& conversation, const Error& error) {
    ++captured_.report.unsettled;
    // The same sessions may be stored from legacy transcripts under these ids. As the conversation
    // did not get through, they are kept as well.
    for (auto& id : window_session_ids(conversation)) captured_.kept.insert(std::move(id));
    const auto where = fmt::format("{} session {}", utf8_lossy(database_.path), debug_quoted(conversation.key));
    return kit::report_failure(context_.store, LABEL, where, error);
  }

  // Must stay declared before `group_`, which is built from its store: members are initialized in
  // the order of declaration.
  SweepContext& context_;
  AgentDatabase database_;
  /// Many small conversations would otherwise cost a commit each.
  SweepWriteGroup group_{context_.store, FileIsolation::Savepoint};
  CapturedDatabase captured_;
};

/// Its stamps change only when the whole database has been gone through.
Result<void> sweep_database(SweepContext& context, std::string_view path, kit::StateSection& stamps,
                            kit::SweepReport& report) {
  const auto key = utf8_lossy(path);
  if (!stamps[key].is_object()) stamps.set(key, json::Object());
  // Each attempt opens the database anew with a fresh capture, and compares with the same old
  // entries, since the stamps are set only below.
  auto captured = TRY(sql::read_again_if_written([&]() -> Result<CapturedDatabase> {
    auto database = TRY(AgentDatabase::open(context.roots, path));
    return DatabaseCapture(context, std::move(database)).run(stamps[key]);
  }));
  // Must wait for a complete pass: with a shorter list of kept ids, sessions that still exist
  // would be withdrawn.
  TRY(withdraw_vanished_sessions(context.store, path, captured.kept));
  stamps.set(key, json::Object(std::move(captured.entries)));
  report.rows += captured.report.rows;
  report.unsettled += captured.report.unsettled;
  return {};
}

}  // namespace

Result<SweepStep> sweep_agent_databases(SweepContext& context) {
  const auto databases = TRY(list_agent_databases(context.roots));
  kit::StateSection stamps(context.state, STAMPS_SECTION);
  RowKeys listed;
  SweepStep step;
  for (const auto& path : databases) {
    // Noted even for a database that is filtered out or fails, so that only the stamps of
    // databases no longer listed are forgotten.
    listed.insert(utf8_lossy(path));
    if (!kit::database_is_selected(context.path_filter, path)) continue;
    TRY(check_sweep_cancelled());
    const auto swept = sweep_database(context, path, stamps, step.report);
    if (swept) continue;
    TRY(kit::report_failure(context.store, LABEL, utf8_lossy(path), swept.error()));
    ++step.report.unsettled;
    // Only a database that fails as a whole clears this; a failed conversation shows just in the
    // count of unsettled ones.
    step.is_complete = false;
  }
  if (!context.path_filter) stamps.forget_unseen("", listed);
  stamps.save_exactly();
  return step;
}

}  // namespace zarvick::openclaw
