/*
 * Turns a captured payload into a session's rows. `normalize` parses the replica, works out the
 * span of activity, adds the entries and the window marker, and leaves `write_session` to run
 * through `after_write`. That order matters, because the last answer and the first prompt are
 * queried from the store and must take in the rows just written.
 */
#include "ingest/session_rows.h"
#include "providers/grok_bot/entries.h"
#include "providers/grok_bot/plugin.h"
#include "providers/kit/write/stored_texts.h"

namespace zarvick::grok_bot {
namespace {

/// The id of the entry that opens every conversation.
constexpr std::string_view OPENING_ENTRY = "tbs0";

struct Activity {
  int64_t first_ms;
  int64_t last_ms;
};

Result<Activity> activity_of(std::span<const Entry> entries, const json::Value& window, const json::Value& roster_row) {
  kit::TimeSpan span;
  for (const auto& entry : entries) {
    span.include(entry.time_ms);
    // A call's later turns can stretch the span beyond the time of the entry itself.
    span.include(entry_latest_time(entry.record));
  }
  // A conversation without usable entries is dated by its roster row, or else by the time the
  // replica was saved. With neither, it fails.
  if (entries.empty()) span.include(first_present(roster_row["createdAt"].integer(), window["persistedAt"].integer()));
  if (!span.first || !span.last) return LABEL.fail("INVALID_REPLICA: no timestamp");
  return Activity{*span.first, *span.last};
}

/// Marks where the replica begins, unless that is where the conversation does.
void add_window_marker(const json::Value& window, const Entry& first, int64_t time_ms, kit::SessionRows& rows) {
  const auto& preceding = window["precedingTimestampMs"];
  // This looks at the first raw record, which may be one that parsing dropped, while the marker
  // names the first entry kept. A numeric preceding time means that something came before, even if
  // the opening entry is there.
  if (window["entries"].at(0)["id"].string() == OPENING_ENTRY && !preceding.is_number()) return;
  const auto uid = fmt::format("window:{}", first.id);
  rows.add_marker({.marker_uid = uid, .ts_ms = time_ms, .message_id = uid, .kind = "truncated_tail"},
                  json::Object{{"firstEntryId", first.id}, {"precedingTimestampMs", preceding}});
}

// `IS NOT` also compares nulls, so a title that is already right causes no write. An empty title
// goes through `non_empty` and clears the stored one.
Result<void> write_title(sql::Connection& store, SessionKey session, std::string_view title) {
  return store.execute("UPDATE sessions SET title = ?3 WHERE source = ?1 AND session_id = ?2 AND title IS NOT ?3",
                       session.source, session.session_id, non_empty(title));
}

/// The texts come from the store, which also has the entries that have left the replica.
Result<void> write_session(sql::Connection& store, const kit::SessionRows& rows, Activity activity, TextView title) {
  const auto session = rows.session();
  const auto last_assistant_text = TRY(kit::stored_last_assistant_text(store, session));
  TRY(upsert_session_row(store,
                         {.session = session,
                          .first_activity_ms = activity.first_ms,
                          .last_activity_ms = activity.last_ms,
                          .last_assistant_text = last_assistant_text,
                          .raw_path = rows.path()},
                         SessionRowMode::Merge));
  // Comes after the upsert, since an update needs the row to exist. An absent title leaves the
  // stored one alone, unlike an empty one.
  if (title) TRY(write_title(store, session, *title));
  // The id breaks ties between prompts of the same time, so the choice is stable.
  const auto first_prompt = TRY(store.find<std::string>(
      "SELECT prompt FROM history WHERE source = ?1 AND session_id = ?2 ORDER BY timestamp_ms, id LIMIT 1",
      session.source, session.session_id));
  return kit::set_first_prompt(store, session, first_prompt);
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& rows) const {
  const auto& window = payload["replica"]["value"];
  const auto& row = roster_row(payload["roster"], rows.session().session_id);
  const auto entries = TRY(parse_replica(payload["replica"]));
  const auto activity = TRY(activity_of(entries, window, row));
  add_entries(entries, rows);
  if (!entries.empty()) add_window_marker(window, entries.front(), activity.first_ms, rows);
  // The title is a view into the payload's roster, so the payload must live until this has run.
  // The activity is copied.
  rows.after_write = [activity, title = entry_title(row)](sql::Connection& store, kit::SessionRows& written) {
    return write_session(store, written, activity, title);
  };
  return {};
}

}  // namespace zarvick::grok_bot
