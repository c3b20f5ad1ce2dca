#include "providers/openclaw/writer.h"

#include <algorithm>

#include "base/path.h"
#include "base/text.h"
#include "ingest/catalog_owner.h"
#include "ingest/session_rows.h"
#include "providers/kit/write/commit.h"
#include "providers/kit/write/native_rows.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/normalize.h"

namespace zarvick::openclaw {
namespace {

constexpr kit::CommitPolicy POLICY{.checks_collision = false};

constexpr std::string_view REPLACE_CATALOG_TEXTS = R"(
  UPDATE sessions SET models_json = ?3, first_prompt = ?4, cwd = ?5
  WHERE source = ?1 AND session_id = ?2 AND (models_json IS NOT ?3 OR first_prompt IS NOT ?4 OR cwd IS NOT ?5))";

constexpr std::string_view MERGE_CATALOG_TEXTS = R"(
  UPDATE sessions SET
    models_json = (SELECT json_group_array(value) FROM (SELECT value FROM json_each(coalesce(sessions.models_json, '[]'))
                                                        UNION SELECT value FROM json_each(?3) ORDER BY value)),
    first_prompt = coalesce(first_prompt, ?4)
  WHERE source = ?1 AND session_id = ?2)";

Result<kit::SessionSummary> normalize_windows(const Conversation& conversation, kit::SessionRows& rows) {
  const int64_t start = conversation_start(conversation);
  kit::SessionSummary summary{.cwd = conversation_cwd(conversation),
                              .activity = {start, std::max(start, conversation_latest(conversation))},
                              .first_prompt = first_prompt(conversation),
                              .title = conversation_title(conversation),
                              .models = conversation_models(conversation)};
  for (const auto& window : conversation.windows) {
    // What was left unread of a later window may hold a later reply.
    if (rows.is_partial()) summary.last_assistant_text.reset();
    if (rows.is_partial() && window.events.empty()) continue;
    const bool has_plain_ids = &window == &conversation.windows.front() || window.legacy;
    TRY(normalize_transcript(window, has_plain_ids ? "" : '#' + window.native_id, rows, summary));
  }
  return summary;
}

Result<bool> was_read_from(sql::Connection& store, std::string_view session_id, std::string_view directory) {
  const auto raw_path = TRY(stored_session_raw_path(store, {SOURCE, session_id}));
  const auto parent = raw_path ? parent_path(*raw_path) : std::nullopt;
  return parent && paths_equal(*parent, directory);
}

/// Only once the conversation's rows are written, since it then holds all that the twins did.
Result<void> withdraw_legacy_twins(sql::Connection& store, const Conversation& conversation,
                                   std::string_view database) {
  const auto agent = ancestor_path(database, 2);
  if (conversation.windows.empty() || conversation.windows.front().legacy || !agent) return {};
  const auto directory = legacy_session_dir(*agent);
  for (const auto& twin : window_session_ids(conversation)) {
    if (twin == conversation.id || !TRY(was_read_from(store, twin, directory))) continue;
    TRY(kit::withdraw_local_session(store, {SOURCE, twin}));
  }
  return {};
}

/// Unlike the kit's, a partial read also brings the last reply, the title and the models up to date.
Result<void> write_session_row(sql::Connection& store, const kit::SessionRows& rows,
                               const kit::SessionSummary& summary) {
  const auto session = rows.session();
  TRY(upsert_session_row(store,
                         {.session = session,
                          .cwd = summary.cwd,
                          .first_activity_ms = *summary.activity.first,
                          .last_activity_ms = *summary.activity.last,
                          .last_assistant_text = summary.last_assistant_text,
                          .raw_path = utf8_lossy(rows.path())},
                         rows.is_partial() ? SessionRowMode::Merge : SessionRowMode::Replace));
  TRY(update_session_title(store, session, summary.title));
  const auto models = json::to_text(summary.models);
  if (rows.is_partial()) {
    return store.execute(MERGE_CATALOG_TEXTS, SOURCE, session.session_id, models, summary.first_prompt);
  }
  return store.execute(REPLACE_CATALOG_TEXTS, SOURCE, session.session_id, models, summary.first_prompt, summary.cwd);
}

}  // namespace

Result<uint64_t> write_conversation(sql::Connection& store, const Conversation& conversation, std::string_view raw_path,
                                    Extent extent) {
  kit::SessionRows rows(SOURCE, {conversation.id, std::string(raw_path), extent == Extent::Part});
  const auto summary = TRY(normalize_windows(conversation, rows));
  // After the rows, to which the twins' prompts move, and before the pruning, which settles those prompts.
  rows.add_step([&](sql::Connection& connection) -> Result<uint64_t> {
    TRY(withdraw_legacy_twins(connection, conversation, raw_path));
    return 0;
  });
  const uint64_t new_prompts = TRY(kit::commit_session(store, LABEL, POLICY, rows));
  TRY(write_session_row(store, rows, summary));
  return new_prompts;
}

Result<uint64_t> write_session_conversation(sql::Connection& store, Session session, std::string_view raw_path) {
  const auto extent = session.partial ? Extent::Part : Extent::Whole;
  Conversation conversation{.id = session.id, .key = session.session_key};
  conversation.windows.push_back(std::move(session));
  return write_conversation(store, conversation, raw_path, extent);
}

}  // namespace zarvick::openclaw
