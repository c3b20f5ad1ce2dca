/*
 * Reads sessions, messages and first prompts from one state database and turns its seconds into
 * milliseconds on the way. The session and message readers pass each row to a function that
 * converts it, and one bad row fails the read. Messages are fetched apart from sessions, so a
 * session leaves read_sessions with its message list empty. The rule for hidden messages exists
 * twice, in is_hidden and in the first prompt query, and the two must agree.
 */
#include "providers/hermes/format.h"

#include <tuple>

#include "base/number.h"
#include "providers/hermes/plugin.h"

namespace zarvick::hermes {
namespace {

constexpr size_t MAX_MESSAGES = 1'000'000;
/// The first number of seconds whose milliseconds no longer fit.
constexpr double TOO_LATE = 9223372036854776.0;

// The inner filter only spares a read of one session the scan of all messages.
constexpr std::string_view SESSIONS = R"(
  SELECT s.id, s.title, s.model, s.cwd, s.git_branch, s.parent_session_id, s.end_reason, s.started_at, s.ended_at,
         max(s.started_at, coalesce(s.ended_at, s.started_at), coalesce(m.latest, s.started_at)) AS latest
  FROM sessions s
  LEFT JOIN (SELECT session_id, max(timestamp) AS latest FROM messages {} GROUP BY session_id) m ON m.session_id = s.id
  WHERE {} ORDER BY latest DESC, s.id LIMIT ?2)";

// The fields of `Message`, with a placeholder for its time, and then the time in seconds.
constexpr std::string_view MESSAGES = R"(
  SELECT id, role, content, 0, tool_call_id, tool_calls, tool_name, reasoning, reasoning_content, finish_reason,
         _compressed_summary, active, compacted, observed, display_kind, timestamp
  FROM messages WHERE session_id = ?1 ORDER BY id LIMIT ?2)";

// These conditions are the SQL form of a user message that is_hidden lets through, so change both
// together. The NULL test on display_kind is needed because NULL NOT IN (...) is not true and
// would drop messages without a display kind.
constexpr std::string_view FIRST_PROMPT = R"(
  SELECT substr(content, 1, ?2) FROM messages
  WHERE session_id = ?1 AND role = 'user' AND content IS NOT NULL
    AND _compressed_summary = 0 AND observed = 0 AND (active = 1 OR compacted = 1)
    AND (display_kind IS NULL OR display_kind NOT IN ('hidden', 'async_delegation_complete'))
  ORDER BY id LIMIT 1)";

Result<int64_t> milliseconds(double seconds) {
  // The negated test also turns away NaN, which fails both comparisons. A value of 12.5 seconds
  // passes and becomes 12500.
  if (!(seconds >= 0 && seconds < TOO_LATE)) return fail("invalid Hermes timestamp");
  return saturating_cast<int64_t>(seconds * 1000);
}

Result<Session> read_session(const sql::Statement& row, std::string_view profile) {
  using Text = std::optional<std::string>;
  Session session{.profile = std::string(profile)};
  double started = 0;
  double latest = 0;
  std::optional<double> ended;
  std::tie(session.native_id, session.title, session.model, session.cwd, session.git_branch, session.parent,
           session.end_reason, started, ended, latest) =
      TRY(row.read<std::string, Text, Text, Text, Text, Text, Text, double, std::optional<double>, double>());
  if (is_blank(session.native_id)) return fail("empty Hermes session identity");
  // Takes in the profile too, since nothing keeps two profile databases from holding the same
  // native id.
  session.id = kit::encode_session_id(profile, session.native_id);
  session.started = TRY(milliseconds(started));
  session.latest = TRY(milliseconds(latest));
  if (ended) session.ended = TRY(milliseconds(*ended));
  return session;
}

Result<Message> read_message(const sql::Statement& row) {
  auto [message, seconds] = TRY(row.read<Message, double>());
  message.timestamp = TRY(milliseconds(seconds));
  // A structured binding is not moved implicitly on return, so the move is spelled out to spare a
  // copy of the texts.
  return std::move(message);
}

}  // namespace

bool Message::is_hidden() const {
  // A message that is no longer active stays visible if it was compacted; one that is neither is
  // hidden.
  return compressed || observed || !(active || compacted) ||
         is_one_of(display_kind, {"hidden", "async_delegation_complete"});
}

kit::SessionSummary Session::summary() const {
  // Needs no messages, so the first prompt and the last assistant text are left for the caller to
  // fill.
  return {.cwd = cwd,
          .git_branch = git_branch,
          .activity = {started, latest},
          .title = title,
          .models = model ? std::vector{*model} : std::vector<std::string>()};
}

Result<void> Plugin::check_schema(sql::Connection& database) const {
  return kit::require_schema_version(database, LABEL, "SELECT version FROM schema_version", SCHEMA_VERSION);
}

Result<std::vector<Session>> Plugin::read_sessions(const kit::Database& database, TextView native_id,
                                                   size_t limit) const {
  // Without a native id ?1 is NULL, so "?1 IS NULL" lets every row through and the limit alone
  // bounds the list. With one, the same ?1 narrows both the inner and the outer query.
  const auto query =
      native_id ? fmt::format(SESSIONS, "WHERE session_id = ?1", "s.id = ?1") : fmt::format(SESSIONS, "", "?1 IS NULL");
  // One row that cannot be read fails the whole listing.
  return kit::read_each<Session>(TRY(database.connection.query(query, native_id, limit)),
                                 [&](const sql::Statement& row) { return read_session(row, database.label); });
}

Result<std::vector<Message>> Plugin::read_messages(sql::Connection& database, std::string_view native_id) const {
  auto messages =
      TRY(kit::read_each<Message>(TRY(database.query(MESSAGES, native_id, MAX_MESSAGES + 1)), read_message));
  // The query asks for one row beyond the maximum so that a longer session shows itself: 1,000,000
  // messages pass, 1,000,001 fail instead of being cut short.
  if (messages.size() > MAX_MESSAGES) return fail("Hermes message capture exceeds safety limit");
  return messages;
}

Result<std::optional<std::string>> Plugin::read_first_prompt(sql::Connection& database,
                                                             std::string_view native_id) const {
  // Clips to the same length as the first prompt that normalizing takes from the full messages.
  return database.find<std::string>(FIRST_PROMPT, native_id, kit::DATABASE_PROMPT_CHARS);
}

}  // namespace zarvick::hermes
