#include "providers/opencode/database.h"

#include "base/cancellation.h"
#include "json/parse.h"
#include "providers/kit/database/held_database.h"
#include "sql/select_list.h"

namespace zarvick::opencode {
namespace {

// These borrow from the current row. In the queries, the id of the row's owner follows their columns.

struct MessageRow {
  std::string_view id;
  std::string_view data;
  std::optional<int64_t> time_created;
  RECORD_FIELDS(id, data, time_created)
  static constexpr int SESSION_ID_COLUMN = 3;

  std::optional<Message> parse() const { return parse_opencode_message(id, json::parse_or_absent(data), time_created); }
};

struct PartRow {
  std::string_view id;
  std::string_view data;
  RECORD_FIELDS(id, data)
  static constexpr int MESSAGE_ID_COLUMN = 2;
};

std::string select_messages(const Schema& schema) {
  return fmt::format("SELECT id, data, {}, session_id FROM message WHERE json_valid(data)",
                     sql::column_or_null(schema.message, "time_created"));
}

constexpr std::string_view SELECT_PARTS = "SELECT id, data, message_id FROM part WHERE json_valid(data)";

Result<bool> next_unless_cancelled(sql::Statement& rows) {
  TRY(check_sweep_cancelled());
  return rows.next();
}

Result<void> add_messages(Database& database, SessionRecord& record) {
  auto rows =
      TRY(database.connection.query(select_messages(database.schema) + " AND session_id = ?", record.session.id));
  while (TRY(next_unless_cancelled(rows))) {
    if (auto message = TRY(rows.read<MessageRow>()).parse()) record.messages.push_back(std::move(*message));
  }
  return {};
}

Result<void> add_parts_where(Database& database, std::string_view column, std::string_view id, SessionRecord& record) {
  auto rows = TRY(database.connection.query(fmt::format("{} AND {} = ?", SELECT_PARTS, column), id));
  while (TRY(next_unless_cancelled(rows))) {
    const auto [part, message_id] = TRY(rows.read<PartRow, std::string_view>());
    record.add_part(message_id, part.id, json::parse_or_absent(part.data));
  }
  return {};
}

Result<void> add_parts(Database& database, SessionRecord& record) {
  const Schema& schema = database.schema;
  if (schema.parts_indexed_by_session || (schema.part.contains("session_id") && !schema.parts_indexed_by_message)) {
    return add_parts_where(database, "session_id", record.session.id, record);
  }
  for (const Message& message : record.messages) TRY(add_parts_where(database, "message_id", message.id, record));
  return {};
}

}  // namespace

Result<Database> Database::begin(sql::Connection connection) {
  TRY(kit::begin_snapshot(connection));
  Schema schema = TRY(Schema::probe(connection));
  return Database{std::move(connection), std::move(schema)};
}

std::string select_sessions(const Schema& schema) {
  return fmt::format(
      "SELECT id, {} FROM session WHERE id IS NOT NULL AND id <> ''",
      sql::select_list(schema.session, {"parent_id", "directory", "time_created", "time_updated", "title"}));
}

SessionRead read_opencode_session_rows(Database& database, std::string_view session_id) {
  TRY(check_sweep_cancelled());
  if (!database.schema.has_sessions()) return std::nullopt;
  auto row = TRY(
      with_context(database.connection.find<SessionRow>(select_sessions(database.schema) + " AND id = ?", session_id),
                   "reading OpenCode session {}", session_id));
  if (!row) return std::nullopt;

  SessionRecord record{.session = std::move(*row)};
  if (database.schema.has_messages()) TRY(add_messages(database, record));
  if (database.schema.has_parts()) TRY(add_parts(database, record));
  record.finish();
  return record;
}

Result<AllSessions> AllSessions::read(Database& database) {
  AllSessions all;
  if (!database.schema.has_sessions()) return all;
  TRY(all.read_sessions(database));
  if (database.schema.has_messages()) TRY(all.read_messages(database));
  if (database.schema.has_parts()) TRY(all.read_parts(database));
  all.record_of_message_.clear();
  return all;
}

SessionRead AllSessions::take(const std::string& session_id) {
  if (const auto failure = failures_.find(session_id); failure != failures_.end()) return fail(failure->second);
  auto entry = records_.extract(session_id);
  if (!entry) return std::nullopt;
  entry.mapped().finish();
  return std::move(entry.mapped());
}

Result<void> AllSessions::read_sessions(Database& database) {
  auto rows = TRY(database.connection.query(select_sessions(database.schema)));
  while (TRY(next_unless_cancelled(rows))) {
    const std::string name = rows.get<std::string>(0).value_or("<unnamed session row>");
    if (auto row = rows.read<SessionRow>()) {
      records_.insert_or_assign(name, SessionRecord{.session = std::move(*row)});
    } else {
      failures_.insert_or_assign(name, std::move(row.error()));
    }
  }
  return {};
}

Result<void> AllSessions::read_messages(Database& database) {
  auto rows = TRY(database.connection.query(select_messages(database.schema)));
  while (TRY(next_unless_cancelled(rows))) {
    const auto session_id =
        TRY(with_context(rows.get<std::string>(MessageRow::SESSION_ID_COLUMN), "reading an OpenCode `message` row"));
    const auto row = rows.read<MessageRow>();
    if (!row) failures_.try_emplace(session_id, row.error());
    const auto record = records_.find(session_id);
    auto message = row && record != records_.end() ? row->parse() : std::nullopt;
    if (!message) continue;
    record_of_message_[message->id] = &record->second;
    record->second.messages.push_back(std::move(*message));
  }
  return {};
}

Result<void> AllSessions::read_parts(Database& database) {
  auto rows = TRY(database.connection.query(SELECT_PARTS));
  while (TRY(next_unless_cancelled(rows))) {
    const auto message_id =
        TRY(with_context(rows.get<std::string_view>(PartRow::MESSAGE_ID_COLUMN), "reading an OpenCode `part` row"));
    const auto owner = record_of_message_.find(message_id);
    if (owner == record_of_message_.end()) continue;
    if (const auto row = rows.read<PartRow>()) {
      owner->second->add_part(message_id, row->id, json::parse_or_absent(row->data));
    } else {
      failures_.try_emplace(owner->second->session.id, row.error());
    }
  }
  return {};
}

}  // namespace zarvick::opencode
