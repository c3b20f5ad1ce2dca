#include "providers/kit/write/history.h"

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "json/write.h"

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

/// A time, and what was said at it.
using TimedText = std::pair<int64_t, std::string>;
/// Orders messages by their claim on a prompt: those of the session itself, then by session id, time and name.
using Claim = std::tuple<bool, std::string, int64_t, std::string>;
using TextsByPosition = std::multimap<uint64_t, UserText>;

/// The session in which a user message says what a prompt does.
struct Carrier {
  std::string session_id;
  std::optional<std::string> project;
};

// The session's own texts are found through its index of times; they carry most of its prompts.
constexpr std::string_view OWN_TEXTS_AT_PROMPT_TIMES = R"(
  SELECT session_id, ts_ms, message_id, event_uid,
         coalesce(CAST(substr(event_uid, length(message_id) + 2) AS INTEGER), 0), text, {}
  FROM session_events
  WHERE source = ?1 AND session_id = ?2 AND role = 'user' AND kind = 'text' AND control_kind IS NULL
    AND text IS NOT NULL AND ts_ms IN (SELECT timestamp_ms FROM history WHERE source = ?1 AND session_id = ?2)
  ORDER BY ts_ms, id)";

// The texts of other sessions at the times ?3 (a JSON array). The unary pluses leave the index on the time as the only
// way in.
constexpr std::string_view OTHER_TEXTS_AT_TIMES = R"(
  SELECT session_id, ts_ms, message_id, event_uid,
         coalesce(CAST(substr(event_uid, length(message_id) + 2) AS INTEGER), 0), text, {}
  FROM session_events
  WHERE +source = ?1 AND +session_id <> ?2 AND +role = 'user' AND kind = 'text' AND control_kind IS NULL
    AND text IS NOT NULL AND ts_ms IN (SELECT value FROM json_each(?3))
  ORDER BY ts_ms, id)";

PlaceInMessage place_by_block_index(const UserText& text) {
  return {text.message_id.value_or(""), static_cast<uint64_t>(text.block_index)};
}

constexpr PromptRule USUAL_RULE{.place = place_by_block_index, .project_sql = "project"};

/// Groups user texts into messages, ordered by their claim on a prompt.
std::map<Claim, TextsByPosition> group_messages(std::vector<UserText> texts, SessionKey session,
                                                const PromptRule& rule) {
  std::map<Claim, TextsByPosition> messages;
  for (auto& text : texts) {
    const auto place = rule.place ? rule.place(text) : PlaceInMessage{text.event_uid};
    auto& message = messages[{text.session_id != session.session_id, text.session_id, text.ts_ms, place.message}];
    message.emplace(place.position, std::move(text));
  }
  return messages;
}

std::string prompt_of(const TextsByPosition& message, const PromptRule& rule) {
  std::vector<std::string_view> texts;
  for (const auto& [position, text] : message) texts.push_back(text.text);
  auto joined = join(texts, "\n");
  return rule.project_text ? rule.project_text(std::move(joined)) : std::move(joined);
}

void add_carriers(std::map<TimedText, Carrier>& carriers, const std::map<Claim, TextsByPosition>& messages,
                  const PromptRule& rule) {
  for (const auto& [claim, message] : messages) {
    const UserText& first = message.begin()->second;
    carriers.try_emplace({first.ts_ms, prompt_of(message, rule)}, Carrier{first.session_id, first.project});
  }
}

/// The user message that carries each of the session's prompts: its own if it has one, since a session's own claim
/// comes first. Other sessions are read only at the times of the prompts that it does not carry itself, so that
/// sessions whose prompts share a time do not each read all the others'.
Result<std::map<TimedText, Carrier>> find_carriers(sql::Connection& store, SessionKey session, const PromptRule& rule,
                                                   const std::vector<StoredPrompt>& prompts) {
  std::map<TimedText, Carrier> carriers;
  auto own = TRY(store.all<UserText>(fmt::format(OWN_TEXTS_AT_PROMPT_TIMES, rule.project_sql), session.source,
                                     session.session_id));
  add_carriers(carriers, group_messages(std::move(own), session, rule), rule);
  std::set<int64_t> times;
  for (const auto& row : prompts) {
    if (!carriers.contains({row.timestamp_ms, row.prompt})) times.insert(row.timestamp_ms);
  }
  if (times.empty()) return carriers;
  auto others = TRY(store.all<UserText>(fmt::format(OTHER_TEXTS_AT_TIMES, rule.project_sql), session.source,
                                        session.session_id, json::to_text(json::array_of(times))));
  add_carriers(carriers, group_messages(std::move(others), session, rule), rule);
  return carriers;
}

Result<void> settle(sql::Connection& store, SessionKey session, const PromptRule& rule, const StoredPrompt& row,
                    const Carrier* carrier, bool kept) {
  if (!carrier) return kept ? Result<void>() : store.execute("DELETE FROM history WHERE id = ?1", row.id);
  const std::string_view owner = kept ? session.session_id : carrier->session_id;
  if (owner == session.session_id && (!rule.refreshes_project || carrier->project == row.project)) return {};
  return store.execute("UPDATE history SET session_id = ?2, project = ?3 WHERE id = ?1", row.id, owner,
                       carrier->project);
}

}  // namespace

std::string history_key(int64_t timestamp_ms, std::string_view prompt_hash) {
  return fmt::format("{}:{}", timestamp_ms, prompt_hash);
}

Result<void> reconcile_history_rows(sql::Connection& store, SessionKey session, const RowKeys& kept) {
  return repair_history(store, session, kept, USUAL_RULE);
}

Result<void> repair_history(sql::Connection& store, SessionKey session, const RowKeys& kept, const PromptRule& rule) {
  const auto prompts = TRY(store.all<StoredPrompt>(
      "SELECT id, timestamp_ms, prompt, prompt_hash, project FROM history WHERE source = ?1 AND session_id = ?2",
      session.source, session.session_id));
  if (prompts.empty()) return {};
  const auto carriers = TRY(find_carriers(store, session, rule, prompts));
  for (const auto& row : prompts) {
    const auto carrier = carriers.find({row.timestamp_ms, row.prompt});
    const bool is_kept = kept.contains(history_key(row.timestamp_ms, row.prompt_hash.value_or("")));
    TRY(settle(store, session, rule, row, carrier == carriers.end() ? nullptr : &carrier->second, is_kept));
  }
  return {};
}

}  // namespace zarvick::kit
