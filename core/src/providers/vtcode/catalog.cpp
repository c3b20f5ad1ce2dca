/*
 * Writes the catalog row of a vtcode session around the write of its other rows, and keeps what
 * only remote evidence knows. add_catalog_upkeep sets before_write, which measures the remote-only
 * activity and then sets after_write with the result. after_write runs write_session, which first
 * makes sure of the row and then settles its prompt, answer and activity columns. Without remote
 * evidence those come from the journal's own summary; with it, they are worked out again from all
 * the stored rows.
 */
#include "providers/vtcode/catalog.h"

#include "base/number.h"
#include "ingest/discovered_session.h"
#include "ingest/session_rows.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/stored_texts.h"

namespace zarvick::vtcode {
namespace {

using kit::TimeSpan;
using Text = std::optional<std::string>;

// One row from either table is enough, so UNION ALL spares the work of removing duplicates.
constexpr std::string_view IS_REMOTE_BACKED = R"(
  SELECT 1 FROM session_presences WHERE source = ?1 AND session_id = ?2 AND location = 'remote'
  UNION ALL SELECT 1 FROM session_observations WHERE source = ?1 AND session_id = ?2 AND location = 'remote')";

constexpr std::string_view STORED_SPAN =
    "SELECT first_activity_ms, last_activity_ms FROM sessions WHERE source = ?1 AND session_id = ?2";

// An aggregate without GROUP BY gives one row even over nothing, so a session without local rows
// reads as two nulls and not as a missing row.
constexpr std::string_view LOCAL_SPAN = R"(
  SELECT MIN(ts_ms), MAX(ts_ms) FROM (
    SELECT ts_ms FROM session_events WHERE source = ?1 AND session_id = ?2 AND location = 'local'
    UNION ALL SELECT ts_ms FROM session_markers WHERE source = ?1 AND session_id = ?2 AND location = 'local'
    UNION ALL SELECT ts_ms FROM tool_calls WHERE source = ?1 AND session_id = ?2 AND location = 'local'))";

// Differs from LOCAL_SPAN in that it takes rows of whatever location and also looks at history.
constexpr std::string_view FULL_SPAN = R"(
  SELECT MIN(ts_ms), MAX(ts_ms) FROM (
    SELECT ts_ms FROM session_events WHERE source = ?1 AND session_id = ?2
    UNION ALL SELECT ts_ms FROM session_markers WHERE source = ?1 AND session_id = ?2
    UNION ALL SELECT ts_ms FROM tool_calls WHERE source = ?1 AND session_id = ?2
    UNION ALL SELECT timestamp_ms FROM history WHERE source = ?1 AND session_id = ?2))";

// The id breaks ties between events of the same time, so the choice is stable.
constexpr std::string_view FIRST_USER_TEXT = R"(
  SELECT text FROM session_events
  WHERE source = ?1 AND session_id = ?2 AND role = 'user' AND kind = 'text' AND text IS NOT NULL
  ORDER BY ts_ms, id LIMIT 1)";

Result<TimeSpan> read_span(sql::Connection& store, std::string_view query, SessionKey session) {
  using Time = std::optional<int64_t>;
  const auto [first, last] = TRY(store.one<std::pair<Time, Time>>(query, session.source, session.session_id));
  return TimeSpan{first, last};
}

/// The ends of the stored activity that lie beyond the local rows. Absent for a session without remote evidence.
Result<std::optional<TimeSpan>> remote_only_activity(sql::Connection& store, SessionKey session) {
  if (!TRY(store.has_row(IS_REMOTE_BACKED, session.source, session.session_id))) return std::nullopt;
  auto stored = TRY(read_span(store, STORED_SPAN, session));
  const auto local = TRY(read_span(store, LOCAL_SPAN, session));
  // An end survives only if it lies strictly outside the local rows. With 100 to 900 stored and
  // 200 to 900 local, the first end stays at 100 and the last is dropped, since the local rows
  // already explain it. Without local rows both stored ends stay.
  if (local.first && stored.first >= local.first) stored.first.reset();
  if (local.last && stored.last <= local.last) stored.last.reset();
  return stored;
}

Result<void> replace_catalog_columns(sql::Connection& store, SessionKey session, TextView first_prompt,
                                     TextView last_assistant_text, TimeSpan activity) {
  // IS NOT compares nulls as values, so a row that already holds these four is left untouched and
  // one that goes from null to a value is still updated. With <> a null would make the test null
  // and the update would be missed.
  return store.execute(
      "UPDATE sessions SET (first_prompt, last_assistant_text, first_activity_ms, last_activity_ms) = (?3, ?4, ?5, ?6) "
      "WHERE source = ?1 AND session_id = ?2 "
      "AND (first_prompt, last_assistant_text, first_activity_ms, last_activity_ms) IS NOT (?3, ?4, ?5, ?6)",
      session.source, session.session_id, first_prompt, last_assistant_text, activity.first, activity.last);
}

Result<Text> or_remote(sql::Connection& store, SessionKey session, Text text, std::string_view column) {
  // Remote evidence is asked only when the stored events gave no text.
  if (text) return text;
  return store.find<std::string>(kit::remote_observation_sql(column), session.source, session.session_id);
}

/// From all that the store now holds of the session, wherever it came from.
Result<void> refresh_catalog_text(sql::Connection& store, SessionKey session, TimeSpan remote_only) {
  auto prompt = TRY(store.find<std::string>(FIRST_USER_TEXT, session.source, session.session_id));
  prompt = TRY(or_remote(store, session, std::move(prompt), "first_prompt"));
  auto answer = TRY(kit::stored_last_assistant_text(store, session));
  answer = TRY(or_remote(store, session, std::move(answer), "last_assistant_text"));
  // The span is read after the write, so it covers the new rows. If they run from 200 to 900 and
  // remote_only holds just a first end of 100, the session gets 100 to 900.
  const auto span = TRY(read_span(store, FULL_SPAN, session));
  return replace_catalog_columns(
      store, session, TextView(prompt).transform(kit::clip_first_prompt), answer,
      {min_present(span.first, remote_only.first), max_present(span.last, remote_only.last)});
}

Result<void> write_timed_session(sql::Connection& store, const kit::SessionRows& rows, int64_t first_ms,
                                 int64_t last_ms) {
  // A partial journal is merged into the row already there, since it may know less than that row;
  // a complete one replaces it.
  return upsert_session_row(store,
                            {.session = rows.session(),
                             .cwd = rows.summary.cwd,
                             .first_activity_ms = first_ms,
                             .last_activity_ms = last_ms,
                             .last_assistant_text = rows.summary.last_assistant_text,
                             .raw_path = utf8_lossy(rows.path())},
                            rows.is_partial() ? SessionRowMode::Merge : SessionRowMode::Replace);
}

Result<void> write_untimed_session(sql::Connection& store, const kit::SessionRows& rows) {
  const auto session = rows.session();
  TRY(write_discovered_session(store, {.source = std::string(session.source),
                                       .session_id = std::string(session.session_id),
                                       .cwd = rows.summary.cwd,
                                       .raw_path = utf8_lossy(rows.path()),
                                       .discovery_state = rows.is_partial() ? "shallow" : "full"}));
  // A partial journal stops here, so it does not raise the row to "full".
  if (rows.is_partial()) return {};
  // Whatever state the call above left in the row, a complete journal ends as "full". IS NOT also
  // matches a null state.
  return store.execute(
      "UPDATE sessions SET discovery_state = 'full' "
      "WHERE source = ?1 AND session_id = ?2 AND discovery_state IS NOT 'full'",
      session.source, session.session_id);
}

Result<void> write_session(sql::Connection& store, const kit::SessionRows& rows, TimeSpan activity,
                           std::optional<TimeSpan> remote_only) {
  const auto session = rows.session();
  // Both ends are needed, because write_timed_session takes plain numbers and the optionals are
  // dereferenced in the call.
  const bool is_timed = activity.first && activity.last;
  // The row has to be written first: what follows works on the session's existing row.
  TRY(is_timed ? write_timed_session(store, rows, *activity.first, *activity.last)
               : write_untimed_session(store, rows));
  // Present only for a complete journal with remote evidence, as the measurement is skipped for a
  // partial one.
  if (remote_only) return refresh_catalog_text(store, session, *remote_only);
  // A partial journal without a prompt has nothing to add, so the prompt already stored stays.
  if (rows.is_partial() && !rows.summary.first_prompt) return {};
  // Clears all four columns, so that a journal without times does not keep values from an earlier
  // write.
  if (!is_timed) return replace_catalog_columns(store, session, std::nullopt, std::nullopt, {});
  return kit::set_first_prompt(store, session, rows.summary.first_prompt);
}

}  // namespace

void add_catalog_upkeep(kit::SessionRows& rows, TimeSpan activity) {
  // What only remote evidence knows can be told only while the old local rows are still there.
  rows.before_write = [activity](sql::Connection& store, kit::SessionRows& pending) -> Result<void> {
    std::optional<TimeSpan> remote_only;
    // For a partial journal remote_only stays absent, which sends write_session past
    // refresh_catalog_text.
    if (!pending.is_partial()) remote_only = TRY(remote_only_activity(store, pending.session()));
    // Captured by copy, because this runs after the outer function has returned and its locals are
    // gone. The store and the rows are passed in again for the same reason.
    pending.after_write = [activity, remote_only](sql::Connection& same_store, kit::SessionRows& written) {
      return write_session(same_store, written, activity, remote_only);
    };
    return {};
  };
}

}  // namespace zarvick::vtcode
