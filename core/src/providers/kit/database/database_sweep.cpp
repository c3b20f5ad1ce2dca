/*
 * Brings the store in line with an assistant's databases. For each selected database it reads the
 * sessions in one snapshot, writes them through the plugin's commit, and then withdraws those that
 * the store ties to that database but that were not listed. Databases proven gone are handled
 * last. Failures pass through tolerate, which either ends the sweep or raises the unsettled count,
 * and that count in turn decides whether anything may be retired.
 */
#include <optional>

#include "base/cancellation.h"
#include "ingest/sweep_write.h"
#include "providers/kit/database/database_plugin.h"
#include "sql/atomically.h"
#include "sql/foreign.h"

namespace zarvick::kit {

/// One sweep: each database with the sessions that it no longer lists, and then the databases that are gone.
class DatabasePlugin::Sweep {
 public:
  Sweep(const DatabasePlugin& plugin, SweepContext& context)
      : plugin_(plugin), on_failure_(plugin.traits_.on_failure), context_(context), store_(context.store) {}

  Result<SweepReport> run() {
    const auto found = TRY(plugin_.find_databases(context_.roots, context_.path_filter));
    report_.unsettled = found.unreadable;
    for (const auto& path : found.paths) {
      if (database_is_selected(context_.path_filter, path)) TRY(tolerate(utf8_lossy(path), sweep_database(path)));
    }
    // Passed-over roots count as unsettled from the start, so under Report a single one of them is
    // enough to skip this step.
    if (on_failure_ != OnFailure::Report || report_.unsettled == 0) TRY(retire_vanished_databases());
    return report_;
  }

 private:
  Result<void> sweep_database(const std::string& path) {
    const uint64_t earlier_failures = report_.unsettled;
    // Filled only under Stop. It is declared out here so that it spans both the writes and the
    // retirement below; an early return leaves it uncommitted.
    std::optional<sql::Transaction> whole;
    RowKeys listed;
    TRY(group_.run_and_commit([&] {
      return plugin_.read_database(context_.roots, path, [&](const Database& database) -> Result<void> {
        // The callback runs again when the database was overwritten during the read, and ids from
        // the abandoned run must not protect sessions that are now gone.
        listed.clear();
        if (on_failure_ == OnFailure::Stop) whole.emplace(TRY(sql::Transaction::immediate(store_)));
        return plugin_.sweep_sessions(database, [&](const std::string& id, const MapSession& map) -> Result<void> {
          // Noted before it is stored, so a session that fails to store still counts as listed and
          // is not retired.
          listed.insert(id);
          auto stored = store_session(database, {id, path}, map);
          // The whole database is read again.
          if (!stored && stored.error().is(ErrorKind::Overwritten)) return stored;
          return tolerate(id, std::move(stored));
        });
      });
    }));
    // The count is compared with its value at the start, so failures in earlier databases do not
    // block this one: 2 before and 3 after means that a session failed here.
    if (on_failure_ == OnFailure::Count && report_.unsettled > earlier_failures) return {};
    TRY(tolerate_in_retirement(path, retire_unlisted(path, listed)));
    return whole ? whole->commit() : Result<void>();
  }

  Result<void> store_session(const Database& database, const NativeSession& session, const MapSession& map) {
    TRY(group_.check_cancelled());
    SessionRows rows(plugin_.source_name(), session);
    // Mapping finishes before the write unit starts, so a session that cannot be read writes
    // nothing.
    TRY(sql::confirmed(database.connection, [&] { return map(rows); }));
    report_.rows += TRY(group_.write_unit([&] { return plugin_.commit(store_, rows); }, rows.rows().size()));
    context_.problems.sessions.insert(rows.session().owned());
    return {};
  }

  Result<void> retire_unlisted(std::string_view path, const RowKeys& listed) {
    const auto source = plugin_.source_name();
    // The ties come from a UNION ALL by default and can name a session several times, hence
    // DISTINCT.
    const auto query =
        fmt::format("SELECT DISTINCT session_id FROM ({}) WHERE locator = ?2 ORDER BY 1", plugin_.traits_.ties);
    auto gone = TRY(store_.all<std::string>(query, source, utf8_lossy(path)));
    // If the store ties a, b and c to this path and a and c were listed, only b is withdrawn. An
    // empty set withdraws them all.
    std::erase_if(gone, [&](const std::string& id) { return listed.contains(id); });
    if (gone.empty()) return {};
    return sql::atomically(store_, [&]() -> Result<void> {
      for (const auto& id : gone) {
        TRY(check_sweep_cancelled());
        TRY(plugin_.withdraw(store_, {source, id}));
      }
      return {};
    });
  }

  Result<void> retire_vanished_databases() {
    const auto query =
        fmt::format("SELECT DISTINCT locator FROM ({}) WHERE locator IS NOT NULL ORDER BY 1", plugin_.traits_.ties);
    // The paths are all fetched before the loop, since the withdrawals change the tables that the
    // query reads.
    for (const auto& path : TRY(store_.all<std::string>(query, plugin_.source_name()))) {
      TRY(check_sweep_cancelled());
      if (database_is_selected(context_.path_filter, path)) TRY(tolerate_in_retirement(path, retire_if_vanished(path)));
    }
    return {};
  }

  Result<void> retire_if_vanished(std::string_view path) {
    return TRY(plugin_.has_vanished(context_.roots, path)) ? retire_unlisted(path, {}) : Result<void>();
  }

  /// Passes on only the failures that end the sweep.
  Result<void> tolerate(std::string_view subject, Result<void> outcome) {
    if (outcome || on_failure_ == OnFailure::Stop || outcome.error().is(ErrorKind::Cancelled)) return outcome;
    ++report_.unsettled;
    if (on_failure_ != OnFailure::Count) return plugin_.report_failure(store_, subject, outcome.error());
    // Count stays silent about a failed session or database, but an error that concerns the store
    // itself still ends the sweep.
    if (auto ending = store_ending_sweep(outcome.error(), store_)) return fail(std::move(*ending));
    return check_sweep_cancelled();
  }

  Result<void> tolerate_in_retirement(std::string_view path, Result<void> outcome) {
    return tolerate(utf8_lossy(path) + " retirement", std::move(outcome));
  }

  const DatabasePlugin& plugin_;
  const OnFailure on_failure_;
  SweepContext& context_;
  // Must stay declared before the write group, whose initializer uses it.
  sql::Connection& store_;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{store_, FileIsolation::Savepoint};
  SweepReport report_;
};

Result<SweepReport> DatabasePlugin::sweep(SweepContext& context) { return Sweep(*this, context).run(); }

}  // namespace zarvick::kit
