/*
 * Removes the placeholder model's traces from Claude rows: its messages become notice markers, its
 * name leaves the models, and last texts copied from a notice are computed again from real
 * replies. The order of the repair matters. Markers are built from the placeholder events, so they
 * come before the deletion, and the scrub recognises copied notices by those markers, so it comes
 * after them. The scrub can also run alone on a store that already has its markers.
 */
#include "store/synthetic_rows.h"

#include <set>
#include <tuple>

#include "base/text.h"
#include "store/schema/columns.h"
#include "store/usage_fold.h"

namespace zarvick {
namespace {

// A count of characters, not bytes. It both cuts the recomputed text and tells whether a stored
// one was cut.
constexpr size_t LAST_ASSISTANT_TEXT_CHARS = 4096;

// `["<synthetic>","m"]` becomes `["m"]`, and a list with nothing else in it becomes NULL rather
// than `[]`. The EXISTS keeps sessions without the placeholder from being written at all.
constexpr std::string_view DROP_PLACEHOLDER_MODEL = R"sql(
    UPDATE sessions SET models_json = (
        SELECT CASE WHEN COUNT(*) = 0 THEN NULL ELSE json_group_array(m.value) END
        FROM json_each(sessions.models_json) m WHERE m.type <> 'text' OR lower(trim(m.value)) <> '<synthetic>')
    WHERE source = 'claude' AND json_valid(models_json) AND json_type(models_json) = 'array'
      AND EXISTS (SELECT 1 FROM json_each(sessions.models_json) m
                  WHERE m.type = 'text' AND lower(trim(m.value)) = '<synthetic>'))sql";

constexpr std::string_view LAST_TEXTS_AND_NOTICES = R"sql(
    SELECT s.session_id, s.last_assistant_text, m.text
    FROM sessions s JOIN session_markers m ON m.source = s.source AND m.session_id = s.session_id
    WHERE s.source = 'claude' AND s.last_assistant_text IS NOT NULL
      AND m.kind = 'local_notice' AND m.subkind = 'synthetic' AND m.text IS NOT NULL)sql";

// An event's uid is its message id, a colon and the number of its block.
constexpr std::string_view LAST_GENUINE_REPLY = R"sql(
    SELECT substr(
        group_concat(text, char(10) ORDER BY CAST(substr(event_uid, length(message_id) + 2) AS INTEGER), id), 1, ?2)
    FROM session_events
    WHERE source = 'claude' AND session_id = ?1 AND role = 'assistant' AND kind = 'text' AND text IS NOT NULL
      AND message_id = (
        SELECT message_id FROM session_events
        WHERE source = 'claude' AND session_id = ?1 AND role = 'assistant' AND kind = 'text' AND text IS NOT NULL
          AND COALESCE(is_sidechain, 0) = 0 AND (model IS NULL OR lower(trim(model)) <> '<synthetic>')
        ORDER BY ts_ms DESC, id DESC LIMIT 1))sql";

// NULLIF puts an empty and a NULL request id in one group, as the fold does for a NULL id. Groups
// whose usages are all alike have nothing to fold.
constexpr std::string_view REQUESTS_WITH_SEVERAL_USAGES = R"sql(
    SELECT session_id, NULLIF(request_id, ''), provider_message_id FROM session_events
    WHERE source = 'claude' AND role = 'assistant' AND provider_message_id IS NOT NULL AND token_json IS NOT NULL
    GROUP BY session_id, NULLIF(request_id, ''), provider_message_id HAVING COUNT(DISTINCT token_json) > 1)sql";

// The blocks of a message become one marker, its text joined in numeric block order, so block 10
// follows block 2. A zero timestamp counts as missing, and a message without text blocks gets a
// NULL text. An existing marker is kept.
constexpr std::string_view MARK_PLACEHOLDER_MESSAGES = R"sql(
    INSERT INTO session_markers (source, session_id, marker_uid, ts_ms, message_id, parent_id, kind, subkind, text)
    SELECT 'claude', session_id, message_id || ':marker', MIN(NULLIF(ts_ms, 0)), message_id, MIN(parent_id),
           'local_notice', 'synthetic',
           group_concat(text, char(10) ORDER BY CAST(substr(event_uid, length(message_id) + 2) AS INTEGER), id)
               FILTER (WHERE kind = 'text')
    FROM session_events
    WHERE source = 'claude' AND role = 'assistant' AND lower(trim(model)) = '<synthetic>'
      AND message_id IS NOT NULL AND message_id <> ''
    GROUP BY session_id, message_id
    ON CONFLICT(source, session_id, marker_uid) DO NOTHING)sql";

// The condition must stay the same as in `MARK_PLACEHOLDER_MESSAGES`, or messages would be deleted
// without leaving a marker. Rows without a message id get no marker and are kept.
constexpr std::string_view DELETE_PLACEHOLDER_MESSAGES = R"sql(
    DELETE FROM session_events
    WHERE source = 'claude' AND role = 'assistant' AND lower(trim(model)) = '<synthetic>'
      AND message_id IS NOT NULL AND message_id <> '')sql";

// White space is ignored, because the two texts join the message's blocks differently.
bool is_copy_of_notice(std::string_view last_text, std::string_view notice) {
  const std::string kept = join(split_words(last_text), "");
  const std::string whole = join(split_words(notice), "");
  // A text at the limit may have lost its end, so it need only be the beginning of the notice; a
  // shorter one must match in full. An empty text is excluded because it would be the beginning of
  // any notice.
  const bool was_cut = count_chars(last_text) >= LAST_ASSISTANT_TEXT_CHARS;
  return !kept.empty() && (was_cut ? whole.starts_with(kept) : whole == kept);
}

// The ids are collected before anything is updated, so `sessions` is not changed while this query
// reads it. The set also merges a session that matches several notices.
Result<std::set<std::string>> synthetic_notice_sessions(sql::Connection& store) {
  std::set<std::string> sessions;
  auto rows = TRY(store.query(LAST_TEXTS_AND_NOTICES));
  while (TRY(rows.next())) {
    const auto [session_id, last_text, notice] = TRY(rows.read<std::string_view, std::string_view, std::string_view>());
    if (is_copy_of_notice(last_text, notice)) sessions.emplace(session_id);
  }
  return sessions;
}

Result<void> recompute_last_assistant_text(sql::Connection& store, std::string_view session_id) {
  // Takes the newest main-chain message that is not a placeholder and joins its text blocks. For
  // the uid `m1:10`, the block number starts at character 2 + 2 = 4. If there is no such message,
  // the aggregate still returns one row, holding NULL, and the last text is cleared.
  const auto text =
      TRY(store.one<std::optional<std::string>>(LAST_GENUINE_REPLY, session_id, LAST_ASSISTANT_TEXT_CHARS));
  return store.execute("UPDATE sessions SET last_assistant_text = ?2 WHERE source = 'claude' AND session_id = ?1",
                       session_id, text);
}

Result<void> fold_every_request(sql::Connection& store) {
  using Request = std::tuple<std::string, std::optional<std::string>, std::string>;
  // Loaded in full first, because the fold updates the table that this query reads.
  const auto requests = TRY(store.all<Request>(REQUESTS_WITH_SEVERAL_USAGES));
  for (const auto& [session_id, request_id, message_id] : requests) {
    TRY(fold_claude_usage(store, session_id, request_id, message_id, std::nullopt));
  }
  return {};
}

}  // namespace

Result<void> scrub_claude_synthetic_values(sql::Connection& store) {
  // The two columns are checked separately, so a store that lacks one still has the other
  // scrubbed.
  if (TRY(has_columns(store, "sessions", {"models_json"}))) TRY(store.execute(DROP_PLACEHOLDER_MODEL));
  if (!TRY(has_columns(store, "sessions", {"last_assistant_text"}))) return {};
  const auto sessions = TRY(synthetic_notice_sessions(store));
  for (const auto& session_id : sessions) TRY(recompute_last_assistant_text(store, session_id));
  return {};
}

Result<void> repair_claude_assistant_rows(sql::Connection& store) {
  const bool repairable =
      TRY(has_columns(store, "session_events",
                      {"token_json", "model", "parent_id", "request_id", "provider_message_id", "is_sidechain"}));
  // If one of these columns is missing, nothing is repaired, not even the scrub, and the call
  // still succeeds.
  if (!repairable) return {};
  TRY(fold_every_request(store));
  TRY(store.execute(MARK_PLACEHOLDER_MESSAGES));
  TRY(scrub_claude_synthetic_values(store));
  return store.execute(DELETE_PLACEHOLDER_MESSAGES);
}

}  // namespace zarvick
