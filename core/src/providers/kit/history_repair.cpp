/*
 * Rebuilds prompts from stored user texts and uses them to settle a session's history rows.
 * `read_messages` groups the texts into messages sorted by claim, `prompt_of` turns each group
 * into a prompt, and `repair_history` hands the resulting carriers to `settle_history_rows`. The
 * sort order of the claims decides which session wins a prompt.
 */
#include "providers/kit/history_repair.h"

#include <map>
#include <tuple>
#include <vector>

#include "base/text.h"

namespace zarvick::kit {
namespace {

// The unary pluses leave the index on the time as the only way in.
constexpr std::string_view USER_TEXTS_AT_PROMPT_TIMES = R"(
  SELECT session_id, ts_ms, message_id, event_uid, text, iif(?3, coalesce(project, cwd), cwd)
  FROM session_events
  WHERE +source = ?1 AND +role = 'user' AND kind = 'text' AND control_kind IS NULL AND text IS NOT NULL
    AND ts_ms IN (SELECT timestamp_ms FROM history WHERE source = ?1 AND session_id = ?2)
  ORDER BY ts_ms, id)";

/// Orders messages by their claim on a prompt: those of the session itself, then by session id, time and name.
using Claim = std::tuple<bool, std::string, int64_t, std::string>;
using TextsByPosition = std::multimap<uint64_t, UserText>;

Result<std::map<Claim, TextsByPosition>> read_messages(sql::Connection& store, SessionKey session,
                                                       const PromptRule& rule) {
  std::map<Claim, TextsByPosition> messages;
  auto texts = TRY(
      store.all<UserText>(USER_TEXTS_AT_PROMPT_TIMES, session.source, session.session_id, rule.prefers_event_project));
  for (auto& text : texts) {
    // Without a `place` rule the event uid names the message, so each text stands alone at
    // position 0.
    auto place = rule.place ? rule.place(text) : PlaceInMessage{text.event_uid};
    // The first member is false for the session itself, and false sorts before true. The text is
    // moved only in the next statement, since its place and its claim are both read from it.
    auto& message = messages[{text.session_id != session.session_id, text.session_id, text.ts_ms, place.message}];
    message.emplace(place.position, std::move(text));
  }
  return messages;
}

std::string prompt_of(const TextsByPosition& message, const PromptRule& rule) {
  std::vector<std::string_view> texts;
  // A multimap keeps equal positions in insertion order, which here is the query's order by time
  // and id.
  for (const auto& [position, text] : message) texts.push_back(text.text);
  auto joined = join(texts, "\n");
  return rule.project_text ? rule.project_text(std::move(joined)) : std::move(joined);
}

}  // namespace

Result<void> repair_history(sql::Connection& store, SessionKey session, const PromptRule& rule) {
  // The empty set of kept keys means that every row needs a match to survive. A row stays put when
  // the session itself has the best claim.
  return settle_history_rows(store, session, {}, [&]() -> Result<Carriers> {
    Carriers carriers;
    for (const auto& [claim, message] : TRY(read_messages(store, session, rule))) {
      // A message is created only together with its first text, so `begin` is valid. All its texts
      // share one time, as that is part of the claim, while the project is taken from the text at
      // the lowest position.
      const UserText& first = message.begin()->second;
      carriers.try_emplace({first.ts_ms, prompt_of(message, rule)},
                           Carrier{first.session_id, first.project, rule.refreshes_project});
    }
    return carriers;
  });
}

}  // namespace zarvick::kit
