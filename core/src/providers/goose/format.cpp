/*
 * Reads sessions and messages from Goose's SQLite tables into records that the rest of the plugin
 * works on. Rows come through the queries below, seconds become milliseconds, JSON columns are
 * parsed, and each message then gets a key that is unique in its session. Sessions are listed
 * without their messages, which read_messages fetches separately; read_first_prompt finds a
 * preview without loading them all. A value that cannot be read mostly fails the whole read
 * instead of being skipped.
 */
#include "providers/goose/format.h"

#include <unordered_map>

#include "base/hash.h"
#include "base/number.h"
#include "ingest/content_text.h"
#include "providers/goose/plugin.h"

namespace zarvick::goose {
namespace {

constexpr size_t MAX_MESSAGES = 1'000'000;

// The placeholder takes the row filter. SQLite's two-argument max is NULL if either side is, so
// coalesce keeps a session without messages from losing its time: updated at 100 with no message
// gives 100, with a message at 160 it gives 160.
constexpr std::string_view SESSIONS = R"(
  SELECT s.id, s.name, s.provider_name, s.model_config_json, s.working_dir, s.parent_session_id,
         CAST(strftime('%s', s.created_at) AS INTEGER),
         max(CAST(strftime('%s', s.updated_at) AS INTEGER),
             coalesce((SELECT m.created_timestamp FROM messages m WHERE m.session_id = s.id
                       ORDER BY m.created_timestamp DESC, m.id DESC LIMIT 1), 0)) AS latest
  FROM sessions s WHERE {} ORDER BY latest DESC, s.id LIMIT ?2)";

// Fields stand in the order in which SESSIONS selects its columns. The times are optional because
// strftime gives NULL for a date that it cannot parse.
struct SessionRow {
  std::string id;
  std::string name;
  TextView provider;
  TextView model_config;
  std::string working_dir;
  std::optional<std::string> parent;
  std::optional<int64_t> created;
  std::optional<int64_t> latest;

  RECORD_FIELDS(id, name, provider, model_config, working_dir, parent, created, latest)
};

constexpr std::string_view MESSAGES = R"(
  SELECT id, message_id, role, content_json, created_timestamp, metadata_json
  FROM messages WHERE session_id = ?1 ORDER BY created_timestamp, id LIMIT ?2)";

// Bounds the search for a preview: if the first 32 user messages are all hidden or without text,
// the session gets none.
constexpr std::string_view FIRST_USER_MESSAGES = R"(
  SELECT content_json, metadata_json
  FROM messages WHERE session_id = ?1 AND role = 'user' ORDER BY created_timestamp, id LIMIT 32)";

// Turns 1700000000 into 1700000000000. A missing time and a product that overflows are both
// errors, so no record carries a made-up time.
Result<int64_t> milliseconds(std::optional<int64_t> seconds, std::string_view column) {
  if (!seconds) return fail("invalid Goose {}", column);
  if (const auto time_ms = checked_mul(*seconds, 1000)) return *time_ms;
  return fail("invalid Goose timestamp");
}

Result<json::Value> parse_column(std::string_view text, std::string_view column) {
  return with_context(json::parse(text), "malformed Goose {}", column);
}

Result<Session> read_session(const sql::Statement& statement, std::string_view label) {
  const auto row = TRY(statement.read<SessionRow>());
  if (is_blank(row.id)) return fail("empty Goose session identity");
  const auto started = TRY(milliseconds(row.created, "created_at"));
  const auto latest = TRY(milliseconds(row.latest, "updated_at"));
  // A missing or malformed model config only leaves the model absent, whereas a bad time above
  // fails the row.
  return Session{.native_id = row.id,
                 .id = kit::encode_session_id(label, row.id),
                 .namespace_ = std::string(label),
                 .title = row.name,
                 .model = owned(json::parse_or_absent(row.model_config.value_or(""))["model_name"].string()),
                 .cwd = row.working_dir,
                 .parent = row.parent,
                 .started = started,
                 .latest = latest};
}

Result<Message> read_message(const sql::Statement& row) {
  const auto [id, native_id, role, content, seconds, metadata] =
      TRY(row.read<int64_t, TextView, std::string_view, std::string_view, int64_t, TextView>());
  Message message{.row_id = id, .native_id = owned(native_id), .role = std::string(role)};
  message.content = TRY(parse_column(content, "content_json"));
  message.timestamp = TRY(milliseconds(seconds, "created_timestamp"));
  if (metadata) message.metadata = TRY(parse_column(*metadata, "metadata_json"));
  return message;
}

// Two messages with the native id "ab" become "native:6162:0" and "native:6162:1". The count
// follows the order of the list, so the query's sorting by time and row id keeps the keys stable.
// The map's views point into the messages, which must not be moved meanwhile.
void assign_keys(std::vector<Message>& messages) {
  std::unordered_map<std::string_view, uint64_t> occurrences;
  for (auto& message : messages) {
    const auto id = non_empty(message.native_id);
    message.key =
        id ? fmt::format("native:{}:{}", hex_encode(*id), occurrences[*id]++) : fmt::format("row:{}", message.row_id);
  }
}

}  // namespace

kit::SessionSummary Session::summary() const {
  return {.cwd = cwd,
          .activity = {started, latest},
          .title = title,
          .models = model ? std::vector{*model} : std::vector<std::string>()};
}

// Only an explicit true or false hides a message; without metadata it is visible.
bool message_hidden(const json::Value& metadata) {
  return metadata["turnContext"].is_true() || metadata["userVisible"].is_false();
}

Result<std::optional<std::string>> message_text(const json::Value& content) {
  if (!content.is_array()) return fail("Goose content_json must be an array");
  const auto texts = collect_text_blocks(content);
  return texts.empty() ? std::nullopt : std::optional(join(texts, "\n"));
}

Result<void> Plugin::check_schema(sql::Connection& database) const {
  return kit::require_schema_version(database, LABEL, "SELECT max(version) FROM schema_version", SCHEMA_VERSION);
}

Result<std::vector<Session>> Plugin::read_sessions(const kit::Database& database, TextView native_id,
                                                   size_t limit) const {
  // Both filters use ?1, so the same two values can be bound either way. With no native id, "?1 IS
  // NULL" holds for each row and the limit alone bounds the list.
  const auto query = fmt::format(SESSIONS, native_id ? "s.id = ?1" : "?1 IS NULL");
  // One row that cannot be read fails the whole listing.
  return kit::read_each<Session>(TRY(database.connection.query(query, native_id, limit)),
                                 [&](const sql::Statement& row) { return read_session(row, database.label); });
}

Result<std::vector<Message>> Plugin::read_messages(sql::Connection& database, std::string_view native_id) const {
  auto messages =
      TRY(kit::read_each<Message>(TRY(database.query(MESSAGES, native_id, MAX_MESSAGES + 1)), read_message));
  if (messages.size() > MAX_MESSAGES) return fail("Goose message capture exceeds safety limit");
  assign_keys(messages);
  return messages;
}

Result<std::optional<std::string>> Plugin::read_first_prompt(sql::Connection& database,
                                                             std::string_view native_id) const {
  auto rows = TRY(database.query(FIRST_USER_MESSAGES, native_id));
  while (TRY(rows.next())) {
    const auto [content, metadata] = TRY(rows.read<std::string_view, TextView>());
    // Hidden messages are skipped before their content is parsed, so malformed content in one does
    // no harm. In a visible message it ends the search with an error.
    if (metadata && message_hidden(TRY(json::parse(*metadata)))) continue;
    const auto text = TRY(message_text(TRY(parse_column(content, "content_json"))));
    if (text) return std::string(first_chars(*text, kit::DATABASE_PROMPT_CHARS));
  }
  return std::nullopt;
}

}  // namespace zarvick::goose
