#include "providers/devin/sweep.h"

#include "base/cancellation.h"
#include "base/file.h"
#include "base/output.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "providers/devin/database.h"
#include "providers/devin/descriptor.h"
#include "providers/devin/normalize.h"
#include "providers/devin/retire.h"
#include "providers/kit/database/held_database.h"
#include "providers/kit/state_section.h"
#include "sql/foreign.h"

namespace zarvick::devin {
namespace {

/// By the key that a session's entry has for it, each table whose rows the entry counts.
constexpr std::pair<std::string_view, std::string_view> HOLDINGS[] = {
    {"events", "session_events"},   {"tool_calls", "tool_calls"}, {"file_edits", "file_edits"},
    {"markers", "session_markers"}, {"prompts", "history"},       {"catalog", "sessions"},
};

Result<json::Value> devin_session_holdings(sql::Connection& store, std::string_view session_id) {
  json::Object holdings;
  for (const auto& [key, table] : HOLDINGS) {
    holdings.set(key, TRY(count_session_rows(store, table, {SOURCE, session_id})));
  }
  return holdings;
}

/// A session's entry has its fingerprint and its holdings as they were after it was written, so that one that has
/// changed at its source or lost rows in the store is read again.
class Sweep {
 public:
  Sweep(SweepContext& context, Database database, std::string raw_path)
      : context_(context),
        database_(std::move(database)),
        raw_path_(std::move(raw_path)),
        entries_(context.state, "devin_sessions_v1") {}

  Result<uint64_t> run() {
    const auto ids = TRY(sql::confirmed(database_.connection(), [&] { return database_.session_ids(); }));
    TRY(retire_all_but(ids));
    TRY(group_.run_and_commit([&] { return sweep_sessions(ids); }));
    // A merge would keep the larger holdings of a session that has shrunk, which then never match again.
    entries_.save_exactly();
    if (!failures_.empty()) return fail("devin sessions unreadable: {}", join(failures_, ", "));
    return prompts_;
  }

 private:
  Result<void> retire_all_but(const std::vector<std::string>& listed) {
    const auto stored = TRY(local_session_ids(context_.store));
    RowKeys gone(stored.begin(), stored.end());
    for (auto& id : entries_.keys()) gone.insert(std::move(id));
    for (const auto& id : listed) gone.erase(id);

    for (const auto& id : gone) {
      TRY(retire_session(context_.store, id));
      entries_.forget(id);
      note_rewritten(id);
      context_.problems.retired.insert(SessionKey(SOURCE, id).owned());
    }
    return {};
  }

  Result<void> sweep_sessions(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      TRY(group_.check_cancelled());
      TRY(sweep_session(id));
    }
    return {};
  }

  Result<void> sweep_session(const std::string& id) {
    auto stamp = rewrite_if_changed(id);
    if (!stamp && (stamp.error().is(ErrorKind::Cancelled) || stamp.error().is(ErrorKind::Overwritten))) {
      return fail(std::move(stamp.error()));
    }
    if (!stamp) {
      context_.problems.add();
      failures_.push_back(fmt::format("{}: {}", id, stamp.error()));
    } else if (*stamp) {
      json::Value holdings = TRY(devin_session_holdings(context_.store, id));
      json::Value entry = json::Object{{"stamp", **stamp}, {"session", id}, {"holdings", std::move(holdings)}};
      // Were its rows rolled back after all, an entry that matched the session would keep it from being read again.
      group_.after_commit([this, id, entry = std::move(entry)] { entries_.set(id, entry); });
      note_rewritten(id);
    }
    return {};
  }

  /// Answers the session's fingerprint if it was written.
  Result<std::optional<std::string>> rewrite_if_changed(const std::string& id) {
    auto fingerprint = TRY(database_.fingerprint(id));
    if (!fingerprint || is_unchanged(id, *fingerprint)) return std::nullopt;
    const auto loaded = TRY(sql::confirmed(database_.connection(), [&] { return database_.load(id); }));
    if (!loaded) return std::nullopt;
    prompts_ += TRY(group_.write_unit([&] { return write_devin_session(context_.store, *loaded, raw_path_); }));
    return fingerprint;
  }

  bool is_unchanged(std::string_view id, std::string_view fingerprint) const {
    const json::Value& entry = entries_[id];
    if (entry["stamp"].string() != fingerprint || session_in_sweep_scope(context_.scope, {SOURCE, id})) return false;
    const auto holdings = devin_session_holdings(context_.store, id);
    return holdings && *holdings == entry["holdings"];
  }

  void note_rewritten(std::string_view id) { context_.problems.sessions.insert(SessionKey(SOURCE, id).owned()); }

  SweepContext& context_;
  Database database_;
  const std::string raw_path_;
  kit::StateSection entries_;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{context_.store, FileIsolation::Savepoint};
  std::vector<std::string> failures_;
  uint64_t prompts_ = 0;
};

Result<uint64_t> sweep_devin(SweepContext& context) {
  TRY(check_sweep_cancelled());
  const Root root = Root::of(context.roots.home);
  if (!is_regular_file(root.database())) return 0;
  const std::string path_text = utf8_lossy(root.database());
  const auto in_context = [&](auto result) {
    return with_context(std::move(result), "read devin store {}", path_text);
  };
  const uint64_t prompts = TRY(sql::read_again_if_written([&]() -> Result<uint64_t> {
    auto connection = TRY(in_context(sql::open_foreign_database(root.database())));
    TRY(in_context(kit::begin_snapshot(connection)));
    if (!TRY(in_context(devin_tables_present(connection)))) return 0;
    Database database = TRY(Database::over(std::move(connection), root));
    return Sweep(context, std::move(database), path_text).run();
  }));
  if (prompts > 0) print_progress("  [devin] +{} rows", prompts);
  return prompts;
}

constexpr SweepPhase PHASES[] = {{.phase = SOURCE, .outcome = SOURCE, .run = sweep_devin}};

}  // namespace

constinit const SweepHooks SWEEP_HOOKS{.phases = PHASES, .replay = Replay::EventsAndHistory};

}  // namespace zarvick::devin
