/*
 * Decides for each history row of a session whether it stays, takes another project, moves to
 * another session or is deleted. `settle_history_rows` loads the rows, asks `find` for carriers
 * keyed by time and text, and passes each row with its match to `settle`, which runs at most one
 * statement. `reconcile_history_rows` is the same walk with `find_carriers`, which looks the texts
 * up in session_events.
 */
#include "providers/kit/history.h"

#include <vector>

namespace zarvick::kit {
namespace {

struct StoredPrompt {
  int64_t id = 0;
  int64_t timestamp_ms = 0;
  std::string prompt;
  std::optional<std::string> prompt_hash;
  std::optional<std::string> project;

  RECORD_FIELDS(id, timestamp_ms, prompt, prompt_hash, project)
};

// The unary pluses leave the index on the time as the only way in. An event's uid ends in its place in its message.
constexpr std::string_view USER_MESSAGES_AT_PROMPT_TIMES = R"(
  SELECT ts_ms,
         group_concat(text, char(10) ORDER BY CAST(substr(event_uid, length(message_id) + 2) AS INTEGER)),
         session_id, project
  FROM session_events
  WHERE +source = ?1 AND +role = 'user' AND kind = 'text' AND control_kind IS NULL AND text IS NOT NULL
    AND ts_ms IN (SELECT timestamp_ms FROM history WHERE source = ?1 AND session_id = ?2)
  GROUP BY ts_ms, session_id, message_id
  ORDER BY session_id != ?2, session_id)";

/// The best carrier of each user message that was written at the time of one of the session's prompts.
Result<Carriers> find_carriers(sql::Connection& store, SessionKey session) {
  // Rows arrive with the session's own first, so `try_emplace` keeps the best carrier and ignores
  // later ones for the same time and text. Texts are joined in numeric order: for message id "m1"
  // the number starts at character 4 of the uid, so "m1:2" comes before "m1:10".
  Carriers carriers;
  auto rows = TRY(store.query(USER_MESSAGES_AT_PROMPT_TIMES, session.source, session.session_id));
  while (TRY(rows.next())) {
    auto [message, carrier] = TRY(rows.read<TimedText, Carrier>());
    carriers.try_emplace(std::move(message), std::move(carrier));
  }
  return carriers;
}

Result<void> settle(sql::Connection& store, SessionKey session, const StoredPrompt& row, const Carrier* carrier,
                    bool kept) {
  if (!carrier) return kept ? Result<void>() : store.execute("DELETE FROM history WHERE id = ?1", row.id);
  const std::string_view owner = kept ? session.session_id : carrier->session_id;
  // Skips a write that would change nothing. A row that moves takes the carrier's project even
  // when `refreshes_project` is false, which only holds back rows that stay.
  if (owner == session.session_id && (!carrier->refreshes_project || carrier->project == row.project)) return {};
  return store.execute("UPDATE history SET session_id = ?2, project = ?3 WHERE id = ?1", row.id, owner,
                       carrier->project);
}

}  // namespace

std::string history_key(int64_t timestamp_ms, std::string_view prompt_hash) {
  return fmt::format("{}:{}", timestamp_ms, prompt_hash);
}

Result<void> reconcile_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept) {
  return settle_history_rows(store, session, kept, [&] { return find_carriers(store, session); });
}

Result<void> settle_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept,
                                 const std::function<Result<Carriers>()>& find) {
  const auto prompts = TRY(store.all<StoredPrompt>(
      "SELECT id, timestamp_ms, prompt, prompt_hash, project FROM history WHERE source = ?1 AND session_id = ?2",
      session.source, session.session_id));
  if (prompts.empty()) return {};
  // Carriers are gathered before the first row is settled, because `find_carriers` takes its times
  // from this session's history rows, which settling may move or delete.
  const auto carriers = TRY(find());
  for (const auto& row : prompts) {
    const auto carrier = carriers.find({row.timestamp_ms, row.prompt});
    const bool is_kept = kept.contains(history_key(row.timestamp_ms, row.prompt_hash.value_or("")));
    TRY(settle(store, session, row, carrier == carriers.end() ? nullptr : &carrier->second, is_kept));
  }
  return {};
}

}  // namespace zarvick::kit
