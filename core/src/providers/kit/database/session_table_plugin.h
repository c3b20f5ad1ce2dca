#pragma once

#include <span>
#include <vector>

#include "base/cancellation.h"
#include "json/record.h"
#include "providers/kit/database/database_plugin.h"

namespace zarvick::kit {

/// Every row of a query, each read by `read(row)`, which answers a `Result<T>`. Cancellation is asked before each.
template <class T, class Read>
Result<std::vector<T>> read_each(sql::Statement rows, Read&& read) {
  std::vector<T> values;
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    values.push_back(TRY(read(rows)));
  }
  return values;
}

/// Fails unless `query` answers the one version of the schema that is understood.
inline Result<void> require_schema_version(sql::Connection& database, const Label& label, std::string_view query,
                                           int64_t supported) {
  const auto version =
      TRY(with_context(database.one<int64_t>(query), "unsupported {} schema: missing schema_version", label.name));
  if (version == supported) return {};
  return fail("unsupported {} schema {}; supported: {}", label.name, version, supported);
}

/// A plugin whose database has a table of sessions and another of their messages. `Session` is a record with a
/// `native_id`, an `id`, its `latest` activity, its `messages` and a `summary()` of all but those. Its JSON form is
/// what hydration fingerprints.
template <class Session>
class SessionTablePlugin : public DatabasePlugin {
 public:
  using DatabasePlugin::DatabasePlugin;

 protected:
  using Messages = decltype(Session::messages);

  /// The `limit` latest sessions without their messages; only the one with `native_id` when that is given.
  virtual Result<std::vector<Session>> read_sessions(const Database& database, TextView native_id,
                                                     size_t limit) const = 0;
  /// Fails for a session that can be listed but not read.
  virtual Result<void> check_session(const Session&) const { return {}; }
  virtual Result<Messages> read_messages(sql::Connection& database, std::string_view native_id) const = 0;
  /// For the catalog, reading as little as possible.
  virtual Result<std::optional<std::string>> read_first_prompt(sql::Connection& database,
                                                               std::string_view native_id) const = 0;
  virtual Result<void> normalize_session(const Session& session, SessionRows& rows) const = 0;
  /// What a sweep is called in the error for too many sessions.
  virtual std::string_view sweep_noun() const { return "capture"; }

  Result<Listing> list_sessions(const Database& database, size_t limit) const override {
    Listing listing;
    for (auto& session : TRY(read_sessions(database, std::nullopt, limit + 1))) {
      listing.sessions.push_back({std::move(session.id), session.latest});
    }
    return listing;
  }

 private:
  Result<std::optional<Session>> find_session(const Database& database, std::string_view session_id) const {
    auto sessions = TRY(read_sessions(database, TRY(decode_session_id(label(), session_id)), 1));
    if (sessions.empty() || sessions.front().id != session_id) return std::nullopt;
    return std::move(sessions.front());
  }

  Result<Session> with_messages(const Database& database, Session session) const {
    TRY(check_session(session));
    session.messages = TRY(read_messages(database.connection, session.native_id));
    return session;
  }

  Result<std::optional<SessionSummary>> read_summary(const Database& database, std::string_view session_id,
                                                     ProviderCounters& counters) const final {
    const auto session = TRY(find_session(database, session_id));
    if (!session) return std::nullopt;
    TRY(check_session(*session));
    ++counters.records_inspected;
    ++counters.provider_queries;
    auto summary = session->summary();
    summary.first_prompt = TRY(read_first_prompt(database.connection, session->native_id));
    return summary;
  }

  Result<void> sweep_sessions(const Database& database, const StoreSession& store) const final {
    const auto sessions = TRY(read_sessions(database, std::nullopt, MAX_DATABASE_SESSIONS + 1));
    if (sessions.size() > MAX_DATABASE_SESSIONS) {
      return fail("{} session {} exceeds safety limit", label().name, sweep_noun());
    }
    for (auto session = sessions.begin(); session != sessions.end(); ++session) {
      const auto stored = store(session->id, [&](SessionRows& rows) -> Result<void> {
        return normalize_session(TRY(with_messages(database, *session)), rows);
      });
      if (!stored) return fail(gravest_error(database, {session, sessions.end()}, stored.error()));
    }
    return {};
  }

  /// What to say of a database whose sweep `error` has ended: a row that cannot be read comes before one that cannot
  /// be stored, wherever it stands.
  Error gravest_error(const Database& database, std::span<const Session> remaining, const Error& error) const {
    if (error.is(ErrorKind::Cancelled)) return error;
    for (const auto& session : remaining) {
      if (const auto read = with_messages(database, session); !read) return read.error();
    }
    return error;
  }

  Result<std::optional<json::Value>> capture(const Database& database, std::string_view session_id) const final {
    auto session = TRY(find_session(database, session_id));
    if (!session) return std::optional<json::Value>();
    return std::optional(json::to_value(TRY(with_messages(database, std::move(*session)))));
  }

  Result<void> normalize_capture(const json::Value& capture, SessionRows& rows) const final {
    return normalize_session(TRY(json::read<Session>(capture)), rows);
  }
};

}  // namespace zarvick::kit
