#include "providers/kilo/format.h"

#include <algorithm>
#include <unordered_map>

#include "providers/kilo/plugin.h"
#include "sql/probe.h"

// No query hands over a value beyond its bound: it answers an empty text in its place, and the true length beside it.
namespace zarvick::kilo {
namespace {

constexpr uint64_t MAX_ID_BYTES = 512;
constexpr uint64_t MAX_METADATA_BYTES = 16'384;
/// Of one listing, and of one session's messages and parts.
constexpr uint64_t MAX_TOTAL_BYTES = 64 << 20;
constexpr size_t MAX_MESSAGES = 1'000'000;
constexpr size_t MAX_PARTS = 2'000'000;

struct RequiredTable {
  std::string_view name;
  std::string_view columns;
};

constexpr RequiredTable REQUIRED_TABLES[] = {
    {"session", "id title directory parent_id time_created time_updated"},
    {"message", "id session_id time_created data"},
    {"part", "id message_id session_id time_created data"},
};

constexpr std::string_view SESSIONS = R"(
  SELECT iif(octet_length(id) <= ?3, id, ''),
         iif(octet_length(title) <= ?3, title, ''),
         iif(octet_length(directory) <= ?3, directory, ''),
         iif(octet_length(parent_id) <= ?3, parent_id, NULL),
         time_created, time_updated,
         octet_length(id), octet_length(title), octet_length(directory),
         octet_length(parent_id)
  FROM session WHERE {} ORDER BY time_updated DESC, id LIMIT ?2)";

struct SessionRow {
  std::string id;
  std::string title;
  std::string directory;
  std::optional<std::string> parent;
  int64_t created = 0;
  int64_t updated = 0;
  uint64_t id_bytes = 0;
  uint64_t title_bytes = 0;
  uint64_t directory_bytes = 0;
  std::optional<uint64_t> parent_bytes;

  RECORD_FIELDS(id, title, directory, parent, created, updated, id_bytes, title_bytes, directory_bytes, parent_bytes)
};

constexpr std::string_view MESSAGES = R"(
  SELECT iif(octet_length(id) <= 512, id, ''), time_created, iif(octet_length(data) <= ?3, data, ''), octet_length(data)
  FROM message WHERE session_id = ?1 ORDER BY time_created, id LIMIT ?2)";

constexpr std::string_view PARTS = R"(
  SELECT iif(octet_length(id) <= 512, id, ''), time_created, iif(octet_length(data) <= ?3, data, ''),
         octet_length(data), iif(octet_length(message_id) <= 512, message_id, '')
  FROM part WHERE session_id = ?1 ORDER BY id LIMIT ?2)";

/// What messages and parts have in common.
struct DataRow {
  std::string_view id;
  int64_t created = 0;
  std::string_view data;
  uint64_t data_bytes = 0;

  RECORD_FIELDS(id, created, data, data_bytes)

  /// Adds its bytes to the session's `total`. `noun` is "message" or "part".
  Result<void> count(std::string_view noun, uint64_t& total) const {
    if (data_bytes > MAX_DATA_BYTES) return fail("oversized Kilo {} data", noun);
    total += data_bytes;
    if (total > MAX_TOTAL_BYTES) return fail("Kilo session exceeds source size limit");
    return {};
  }

  Result<json::Value> parse(std::string_view noun) const {
    if (id.empty() || created < 0) return fail("invalid Kilo {} identity/timestamp", noun);
    return with_context(json::parse(data), "malformed Kilo {} data", noun);
  }
};

Result<Session> read_session(const sql::Statement& statement, std::string_view label, uint64_t& total_bytes) {
  const auto row = TRY(statement.read<SessionRow>());
  const uint64_t lengths[] = {row.title_bytes, row.directory_bytes, row.parent_bytes.value_or(0)};
  total_bytes += row.id_bytes;
  for (const auto length : lengths) total_bytes += std::min(length, MAX_METADATA_BYTES);
  if (total_bytes > MAX_TOTAL_BYTES) return fail("Kilo session listing exceeds source size limit");
  if (row.id.empty() || row.id.size() > MAX_ID_BYTES) return fail("invalid Kilo native session ID");
  if (row.created < 0 || row.updated < 0) return fail("invalid Kilo session timestamp");
  return Session{.native_id = row.id,
                 .id = kit::encode_session_id(label, row.id),
                 .namespace_ = std::string(label),
                 .title = row.title,
                 .cwd = row.directory,
                 .parent = row.parent,
                 .started = row.created,
                 .latest = row.updated,
                 .invalid_metadata = std::ranges::max(lengths) > MAX_METADATA_BYTES};
}

Result<Message> read_message(const sql::Statement& statement, uint64_t& total_bytes) {
  const auto row = TRY(statement.read<DataRow>());
  TRY(row.count("message", total_bytes));
  auto data = TRY(row.parse("message"));
  auto role = owned(data["role"].string());
  if (!role) return fail("Kilo message role missing");
  if (!is_one_of(role, {"user", "assistant"})) return fail("unsupported Kilo message role {}", *role);
  return Message{std::string(row.id), std::move(*role), row.created, std::move(data)};
}

/// A part whose message is gone is dropped, but counts towards the bounds.
Result<void> attach_parts(sql::Statement rows, std::vector<Message>& messages, uint64_t& total_bytes) {
  std::unordered_map<std::string_view, Message*> by_id;
  for (auto& message : messages) by_id[message.id] = &message;
  for (size_t count = 0; TRY(rows.next()); ++count) {
    TRY(check_sweep_cancelled());
    if (count == MAX_PARTS) return fail("Kilo part capture exceeds safety limit");
    const auto [row, message_id] = TRY(rows.read<DataRow, std::string_view>());
    TRY(row.count("part", total_bytes));
    const auto owner = by_id.find(message_id);
    if (owner == by_id.end()) continue;
    auto data = TRY(row.parse("part"));
    owner->second->parts.push_back({std::string(row.id), row.created, std::move(data)});
  }
  return {};
}

}  // namespace

Result<void> Plugin::check_schema(sql::Connection& database) const {
  for (const auto& table : REQUIRED_TABLES) {
    const auto present = TRY(sql::table_column_names(database, table.name));
    if (!std::ranges::all_of(split(table.columns, " "), [&](auto column) { return present.contains(column); })) {
      return fail("unsupported Kilo SQLite schema: {} lacks required columns", table.name);
    }
  }
  return {};
}

Result<kit::Listing> Plugin::list_sessions(const kit::Database& database, size_t) const {
  auto listing = TRY(SessionTablePlugin::list_sessions(database, kit::MAX_DATABASE_SESSIONS));
  if (listing.sessions.size() > kit::MAX_DATABASE_SESSIONS) return fail("Kilo discovery exceeds safety limit");
  return listing;
}

Result<std::vector<Session>> Plugin::read_sessions(const kit::Database& database, TextView native_id,
                                                   size_t limit) const {
  const auto query = fmt::format(SESSIONS, native_id ? "id = ?1" : "?1 IS NULL");
  uint64_t total_bytes = 0;
  return kit::read_each<Session>(TRY(database.connection.query(query, native_id, limit, MAX_METADATA_BYTES)),
                                 [&](const auto& row) { return read_session(row, database.label, total_bytes); });
}

Result<void> Plugin::check_session(const Session& session) const {
  if (session.invalid_metadata) return fail("oversized Kilo session metadata");
  return {};
}

Result<std::vector<Message>> Plugin::read_messages(sql::Connection& database, std::string_view native_id) const {
  uint64_t total_bytes = 0;
  auto rows = TRY(database.query(MESSAGES, native_id, MAX_MESSAGES + 1, MAX_DATA_BYTES));
  auto messages =
      TRY(kit::read_each<Message>(std::move(rows), [&](const auto& row) { return read_message(row, total_bytes); }));
  if (messages.size() > MAX_MESSAGES) return fail("Kilo message capture exceeds safety limit");
  TRY(attach_parts(TRY(database.query(PARTS, native_id, MAX_PARTS + 1, MAX_DATA_BYTES)), messages, total_bytes));
  return messages;
}

}  // namespace zarvick::kilo
