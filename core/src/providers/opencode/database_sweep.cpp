#include "providers/opencode/database_sweep.h"

#include "base/cancellation.h"
#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/time.h"
#include "ingest/sweep_write.h"
#include "providers/opencode/database.h"
#include "providers/opencode/descriptor.h"
#include "providers/opencode/stamps.h"
#include "sql/backup.h"
#include "sql/foreign.h"

namespace zarvick::opencode {
namespace {

/// In place of a session's entry: an earlier database supplies the session.
constexpr std::string_view COVERED = "c";

/// A copy of the database, with the index that lets its sessions be read one by one.
Result<sql::Connection> backup_opencode_database(std::string_view path, const TemporaryDirectory& directory) {
  auto source = TRY(open_database(path));
  auto copy = TRY(sql::Connection::open(join_path(directory.path(), "opencode.db"), {.access = sql::Access::Create}));
  TRY(sql::copy_database(source, copy));
  TRY(sql::confirm_unchanged(source));
  TRY(copy.execute("CREATE INDEX IF NOT EXISTS zarvick_sync_part_session ON part(session_id)"));
  return copy;
}

/// The sweep of one database.
class DatabasePass {
 public:
  /// `taken` has the ids of the sessions that earlier databases supply, and receives this one's.
  DatabasePass(SweepState& state, const std::string& path, RowKeys& taken)
      : state_(state), taken_(taken), path_(path), path_text_(utf8_lossy(path)), key_(store_key(path_text_)) {}

  Result<uint64_t> run() {
    const auto stamp = opencode_database_stamp(state_.context.ingest_generation, path_);
    if (stamp && state_.stores[key_].string() == *stamp && TRY(take_sessions_unread())) return 0;

    const auto swept = open_and_sweep();
    if (swept && stamp && settled_) {
      state_.stores.set(key_, *stamp);
    } else {
      state_.stores.forget(key_);
    }
    TRY(swept);
    return prompts_;
  }

 private:
  struct ChangedSession {
    std::string id;
    /// Absent while the session is settling, so that the next sweep reads it again.
    std::optional<std::string> stamp;
  };

  std::string session_key(std::string_view session_id) const { return fmt::format("{}:{}", key_, session_id); }

  /// For a database that has not changed: takes its sessions on the word of their entries, if all of those hold.
  Result<bool> take_sessions_unread() {
    if (state_.context.scope.all) return false;
    const std::string prefix = session_key("");
    RowKeys supplied;
    for (const auto& key : state_.sessions.keys(prefix)) {
      const TextView entry = state_.sessions[key].string();
      std::string id = key.substr(prefix.size());
      if (!(entry == COVERED ? taken_.contains(id) : TRY(state_.is_intact(entry, id)))) return false;
      supplied.insert(std::move(id));
    }
    taken_.merge(supplied);
    return true;
  }

  Result<void> open_and_sweep() {
    if (env_var("ZARVICK_OPENCODE_BACKUP") != "1") return sweep(TRY(open_database(path_)));
    const auto directory = TRY(TemporaryDirectory::create());
    return sweep(TRY(backup_opencode_database(path_, directory)));
  }

  Result<void> sweep(sql::Connection connection) {
    Database database = TRY(Database::begin(std::move(connection)));
    return sql::confirmed(database.connection, [&] { return sweep(database); });
  }

  Result<void> sweep(Database& database) {
    const auto changed = TRY(find_changed_sessions(database));
    std::optional<AllSessions> all;
    if (!changed.empty() && !database.schema.indexes_lead_to_parts()) all = TRY(AllSessions::read(database));

    auto processed = process_all(database, changed, all);
    if (const auto committed = group_.commit(); !committed) {
      forget_uncertain_entries();
      return committed;
    }
    TRY(processed);
    if (failures_.empty()) return {};
    return fail("{} OpenCode session(s) in {} could not be read (the rest were indexed): {}", failures_.size(),
                path_text_, join(failures_, "; "));
  }

  Result<void> process_all(Database& database, const std::vector<ChangedSession>& changed,
                           std::optional<AllSessions>& all) {
    for (const auto& session : changed) {
      TRY(group_.check_cancelled());
      auto read = all ? all->take(session.id) : read_opencode_session_rows(database, session.id);
      // Only what was read while the database stood still is written.
      TRY(sql::confirm_unchanged(database.connection));
      TRY(process(session, read));
    }
    return {};
  }

  Result<std::vector<ChangedSession>> find_changed_sessions(Database& database) {
    const int64_t now_ms = current_time_ms();
    std::vector<ChangedSession> changed;
    RowKeys seen;
    for (const auto& [id, description, last_update_ms] : TRY(opencode_session_stamps(database))) {
      TRY(check_sweep_cancelled());
      const std::string& key = *seen.insert(session_key(id)).first;
      if (!taken_.insert(id).second) {
        state_.sessions.set(key, COVERED);
        continue;
      }
      const std::string stamp = session_stamp(state_.context.ingest_generation, description);
      if (TRY(state_.is_unchanged(state_.sessions[key].string(), id, stamp))) continue;
      changed.push_back({id, is_settling(last_update_ms, now_ms) ? std::nullopt : std::optional(stamp)});
    }
    state_.sessions.forget_unseen(session_key(""), seen);
    return changed;
  }

  /// About the rows that the session is written as: one for each message and each part.
  static size_t rows_of(const SessionRecord& record) {
    size_t rows = record.messages.size();
    for (const auto& [message, parts] : record.parts) rows += parts.size();
    return rows;
  }

  Result<uint64_t> write(const SessionRead& read) {
    if (!read) return fail(read.error());
    if (!*read) return 0;
    return group_.write_unit([&] { return state_.write(**read, path_text_); }, rows_of(**read));
  }

  /// A failed commit takes the sessions written since the one before with it, and which those are is not known here.
  /// Their entries go, so that the next sweep reads them again.
  void forget_uncertain_entries() {
    for (const auto& key : entered_) state_.sessions.forget(key);
    entered_.clear();
    settled_ = false;
  }

  Result<void> process(const ChangedSession& session, const SessionRead& read) {
    const auto written = write(read);
    if (!written) {
      TRY(check_sweep_cancelled());
      failures_.push_back(fmt::format("{}: {}", session.id, written.error()));
      forget_uncertain_entries();
    }
    prompts_ += written.value_or(0);

    if (written && session.stamp) {
      state_.sessions.set(session_key(session.id), TRY(state_.entry_for(session.id, *session.stamp)));
      entered_.push_back(session_key(session.id));
    } else {
      state_.sessions.forget(session_key(session.id));
      settled_ = false;
    }
    return {};
  }

  SweepState& state_;
  RowKeys& taken_;
  const std::string& path_;
  const std::string path_text_;
  const std::string key_;
  std::vector<std::string> failures_;
  /// Many small sessions would otherwise cost a commit each.
  SweepWriteGroup group_{state_.context.store, FileIsolation::Savepoint};
  /// The entries set in this pass.
  std::vector<std::string> entered_;
  uint64_t prompts_ = 0;
  /// Every session has an entry.
  bool settled_ = true;
};

Error combined(const std::vector<Error>& errors) {
  if (errors.size() == 1) return errors.front();
  std::vector<std::string> texts;
  for (const Error& error : errors) texts.push_back(error.text());
  return Error(fmt::format("{} OpenCode stores could not be fully indexed (the rest were): {}", errors.size(),
                           join(texts, "; ")));
}

}  // namespace

Result<uint64_t> sweep_databases(SweepState& state, std::span<const std::string> paths) {
  RowKeys taken;
  std::vector<Error> errors;
  uint64_t prompts = 0;
  for (const auto& path : paths) {
    report_sweep_phase(SOURCE);
    TRY(check_sweep_cancelled());
    if (!is_regular_file(path)) continue;
    const RowKeys earlier = taken;
    const auto swept = sql::read_again_if_written([&] {
      taken = earlier;
      return DatabasePass(state, path, taken).run();
    });
    if (!swept) errors.push_back(swept.error());
    prompts += swept.value_or(0);
  }
  report_sweep_phase(SOURCE);
  TRY(check_sweep_cancelled());
  if (!errors.empty()) return fail(combined(errors));
  return prompts;
}

}  // namespace zarvick::opencode
