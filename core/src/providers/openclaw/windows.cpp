#include "providers/openclaw/windows.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/text.h"
#include "json/write.h"
#include "providers/kit/database/database_files.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/cold.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/keys.h"
#include "transcript/locator.h"

namespace zarvick::openclaw {
namespace {

constexpr std::string_view WINDOWS = R"(
  WITH selected AS NOT MATERIALIZED (SELECT * FROM session_windows WHERE {})
  SELECT w.session_id, w.session_key, w.previous_session_id, w.reason, w.session_scope, w.created_at, w.started_at,
         w.ended_at, w.status, w.chat_type, w.channel, w.model_provider, w.model, w.agent_harness_id,
         w.parent_session_key, w.spawned_by, coalesce(n.label, n.display_name, w.display_name), n.created_via, e.events,
         e.last_seq, coalesce(e.latest, w.transcript_updated_at, w.updated_at), coalesce(e.first, w.created_at),
         r.generation, w.updated_at, w.transcript_updated_at, w.account_id, c.generation, c.archive_name,
         c.archive_sha256, c.event_count, c.raw_bytes, c.archive_bytes, c.last_seq, c.archived_at, c.storage,
         n.updated_at
  FROM selected w
  LEFT JOIN (SELECT session_id, count(*) AS events, max(seq) AS last_seq, max(created_at) AS latest,
                    min(created_at) AS first
             FROM transcript_events WHERE session_id IN (SELECT session_id FROM selected)
             GROUP BY session_id) e ON e.session_id = w.session_id
  LEFT JOIN session_nodes n ON n.session_key = w.session_key
  LEFT JOIN transcript_rewrite_watermarks r ON r.session_id = w.session_id
  LEFT JOIN {} c ON c.session_id = w.session_id
  WHERE e.events IS NOT NULL OR c.session_id IS NOT NULL
  ORDER BY 21 DESC, w.session_id LIMIT ?2)";

// The windows of the key ?1 and, roughly, those of its cron runs. All of them begin with the key: the range says so in
// a way that an index can answer, so that reading each conversation in turn does not scan every window each time. A
// window without a key belongs to the conversation of the empty key, as the listing reads it.
constexpr std::string_view OF_KEY = R"(
  (session_key BETWEEN ?1 AND ?1 || ';'
   AND (session_key = ?1 OR lower(substr(session_key, length(?1) + 1, 5)) = ':run:'))
  OR (?1 = '' AND session_key IS NULL))";
constexpr std::string_view OF_ANY_KEY = "?1 IS NULL";

constexpr int FIRST_ARCHIVE_COLUMN = 26;
constexpr int NODE_UPDATED_COLUMN = 35;

using Text = std::optional<std::string>;
using Integer = std::optional<int64_t>;

struct WindowColumns {
  Text session_id, session_key, previous_session_id, reason, scope;
  sql::Value created_at;
  Integer started_at, ended_at;
  Text status, chat_type, channel, model_provider, model, harness, parent_session_key, spawned_by, title, created_via;
  Integer events, last_seq, latest, first;
  Text rewrite;
  Integer updated_at, transcript_updated_at;
  Text account_id;

  RECORD_FIELDS(session_id, session_key, previous_session_id, reason, scope, created_at, started_at, ended_at, status,
                chat_type, channel, model_provider, model, harness, parent_session_key, spawned_by, title, created_via,
                events, last_seq, latest, first, rewrite, updated_at, transcript_updated_at, account_id)
};

struct ArchiveColumns {
  std::string generation;
  Text name, sha256;
  Integer event_count, raw_bytes, archive_bytes, last_seq, archived_at;
  Text storage;

  RECORD_FIELDS(generation, name, sha256, event_count, raw_bytes, archive_bytes, last_seq, archived_at, storage)
};

/// An archive counts only once the window has no events of its own left.
Result<std::optional<ColdArchive>> read_archive(const sql::Statement& row, const WindowColumns& window) {
  if (!TRY(row.get<Text>(FIRST_ARCHIVE_COLUMN)) || window.events) return std::nullopt;
  const auto archive = TRY(row.get<ArchiveColumns>(FIRST_ARCHIVE_COLUMN));
  return ColdArchive{.generation = archive.generation,
                     .name = archive.name.value_or(""),
                     .sha256 = archive.sha256.value_or(""),
                     .event_count = archive.event_count.value_or(0),
                     .raw_bytes = archive.raw_bytes.value_or(0),
                     .archive_bytes = archive.archive_bytes.value_or(0),
                     .last_seq = archive.last_seq.value_or(0),
                     .archived_at = archive.archived_at.value_or(0),
                     .storage = archive.storage.value_or("")};
}

std::string window_stamp(const WindowColumns& window, Integer node_updated_at, const std::optional<ColdArchive>& cold) {
  const auto archive = cold ? json::Value(json::Array{cold->sha256, cold->last_seq, cold->archived_at}) : json::Value();
  return json::to_text(json::Array{window.events, window.last_seq, window.latest.value_or(0), window.rewrite,
                                   window.updated_at, window.transcript_updated_at, node_updated_at, window.title,
                                   archive});
}

Session copied_columns(const WindowColumns& window) {
  return {.native_id = window.session_id.value_or(""),
          .session_key = window.session_key.value_or(""),
          .window_channel = window.channel,
          .account_id = window.account_id,
          .chat_type = window.chat_type,
          .scope = window.scope,
          .reason = window.reason,
          .previous_session_id = window.previous_session_id,
          .parent_session_key = window.parent_session_key,
          .spawned_by = window.spawned_by,
          .created_via = window.created_via,
          .harness = window.harness,
          .model_provider = window.model_provider,
          .model = window.model,
          .status = window.status,
          .title = window.title,
          .event_count = window.events,
          .last_seq = window.last_seq,
          .rewrite = window.rewrite};
}

Result<void> set_times(Session& session, const WindowColumns& window) {
  const int64_t first = window.first.value_or(0);
  session.started = TRY(checked_time(std::min(first, window.started_at.value_or(first))));
  if (window.ended_at) session.ended = TRY(checked_time(*window.ended_at));
  session.latest = TRY(checked_time(window.latest.value_or(0)));
  return {};
}

Result<Session> build_session_snapshot(const sql::Statement& row, const AgentDatabase& database,
                                       std::string_view label) {
  const auto window = TRY(row.read<WindowColumns>());
  auto session = copied_columns(window);
  if (is_blank(session.native_id) || has_control(session.native_id)) return fail("invalid OpenClaw session identity");
  session.id =
      fmt::format("{}:{}", label, conversation_token(conversation_key(session.session_key), database.agent_id));
  session.agent_id = database.agent_id;
  session.channel = key_channel(session.session_key);
  session.schema_version = database.probe.schema_version;
  session.cold = TRY(read_archive(row, window));
  session.stamp = window_stamp(window, TRY(row.get<Integer>(NODE_UPDATED_COLUMN)), session.cold);
  TRY(set_times(session, window));
  return session;
}

/// So that an archive that is replaced, vanishes or returns changes the window's stamp.
Result<std::string> archive_file_stamp(std::string_view database, const ColdArchive& archive) {
  const auto file = stat_regular_file(TRY(cold_archive_path(database, archive.name)));
  return file ? file->stamp : "missing";
}

/// At most one more than is allowed; with a key, those of that conversation.
Result<std::vector<Session>> query_session_windows(AgentDatabase& database, TextView key) {
  std::vector<Session> windows;
  if (!database.probe.has_transcript_events) return windows;
  const auto label = TRY(root_label(database.roots, database.path));
  const auto query = fmt::format(WINDOWS, key ? OF_KEY : OF_ANY_KEY, database.probe.cold_archives_sql());
  auto rows = TRY(database.connection.query(query, key, kit::MAX_DATABASE_SESSIONS + 1));
  while (TRY(rows.next())) {
    TRY(check_sweep_cancelled());
    auto window = TRY(build_session_snapshot(rows, database, label));
    if (key && conversation_key(window.session_key) != key) continue;
    if (window.has_archive_file()) window.stamp += '|' + TRY(archive_file_stamp(database.path, *window.cold));
    windows.push_back(std::move(window));
  }
  return windows;
}

}  // namespace

Result<std::vector<Conversation>> list_conversations(AgentDatabase& database, std::string_view too_many) {
  auto windows = TRY(query_session_windows(database, std::nullopt));
  if (windows.size() > kit::MAX_DATABASE_SESSIONS) return fail("{}", too_many);
  return collect_conversation_windows(std::move(windows));
}

Result<std::optional<Conversation>> capture_window_session(AgentDatabase& database, std::string_view session_id) {
  const auto label = TRY(root_label(database.roots, database.path));
  const auto token = non_empty(strip_prefix(session_id, label + ':'));
  if (!token) return not_in_this_database();
  auto windows = TRY(query_session_windows(database, key_of_token(*token, database.agent_id)));
  for (auto& conversation : collect_conversation_windows(std::move(windows))) {
    if (conversation.id == session_id) return std::move(conversation);
  }
  return std::nullopt;
}

Failure not_in_this_database() { return fail("SESSION_SOURCE_MISMATCH: OpenClaw session not in this agent database"); }

}  // namespace zarvick::openclaw
