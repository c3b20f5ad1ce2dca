/*
 * Finds out which columns and indexes a database has, so that queries can be fitted to it. probe
 * asks the connection once and fills a Schema, whose own checks then answer from memory; any
 * failed lookup fails the whole probe.
 */
#include "providers/opencode/schema.h"

#include "base/text.h"
#include "sql/foreign.h"
#include "sql/select_list.h"

namespace zarvick::opencode {

Result<Schema> Schema::probe(sql::Connection& connection) {
  Schema schema;
  schema.session = TRY(sql::table_column_names(connection, "session"));
  schema.message = TRY(sql::table_column_names(connection, "message"));
  schema.part = TRY(sql::table_column_names(connection, "part"));
  schema.messages_indexed_by_session = TRY(sql::column_leads_an_index(connection, "message", "session_id"));
  schema.parts_indexed_by_session = TRY(sql::column_leads_an_index(connection, "part", "session_id"));
  schema.parts_indexed_by_message = TRY(sql::column_leads_an_index(connection, "part", "message_id"));
  return schema;
}

bool Schema::has_sessions() const { return session.contains("id"); }

bool Schema::has_messages() const { return sql::has_all_columns(message, {"id", "data", "session_id"}); }

bool Schema::has_parts() const { return sql::has_all_columns(part, {"id", "data", "message_id"}); }

bool Schema::indexes_lead_to_parts() const {
  // Parts are reached straight by session, or in two steps from session to messages to parts. The
  // second way needs both indexes, because without either one that step would have to scan a
  // table.
  return parts_indexed_by_session || (messages_indexed_by_session && parts_indexed_by_message);
}

Result<sql::Connection> open_database(std::string_view path) { return sql::open_foreign_database(path); }

Result<bool> has_session(sql::Connection& connection, std::string_view session_id) {
  return connection.has_row("SELECT 1 FROM session WHERE id = ?", session_id);
}

}  // namespace zarvick::opencode
