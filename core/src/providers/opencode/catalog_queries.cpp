#include "providers/opencode/catalog_queries.h"

#include "ingest/content_text.h"
#include "providers/kit/database/held_database.h"
#include "providers/opencode/format.h"
#include "sql/select_list.h"

namespace zarvick::opencode {
namespace {

using OptionalText = std::optional<std::string>;

/// Takes the message's time column and its id column, either of which may be NULL.
constexpr std::string_view SELECT_MODEL = R"(
  SELECT provider, model FROM (
    SELECT json_extract(data, '$.providerID') AS provider,
           COALESCE(json_extract(data, '$.modelID'), json_extract(data, '$.model.modelID')) AS model,
           COALESCE(CASE WHEN json_type(data, '$.time.created') = 'integer'
                          AND typeof(json_extract(data, '$.time.created')) = 'integer'
                         THEN json_extract(data, '$.time.created') END, {}) AS sent_ms,
           {} AS message_id
    FROM message
    WHERE session_id = ? AND json_valid(data) AND json_extract(data, '$.role') = 'assistant')
  WHERE sent_ms IS NOT NULL AND (provider <> '' OR model <> '')
  ORDER BY sent_ms, message_id LIMIT 1)";

/// Takes the column that has the session's id, and the order of the parts.
constexpr std::string_view SELECT_FIRST_PROMPT = R"(
  SELECT substr(json_extract(p.data, '$.text'), 1, ?2) FROM part p JOIN message m ON m.id = p.message_id
  WHERE {} = ?1 AND json_valid(m.data) AND json_valid(p.data)
    AND json_extract(m.data, '$.role') = 'user' AND json_extract(p.data, '$.type') = 'text'
    AND COALESCE(json_type(p.data, '$.synthetic'), 'null') <> 'true' AND json_type(p.data, '$.text') = 'text'
    AND trim(substr(json_extract(p.data, '$.text'), 1, ?2), ?3) <> ''
  ORDER BY {} ASC LIMIT 1)";

std::string_view part_order(const Schema& schema) {
  const bool messages_have_time = schema.message.contains("time_created");
  if (!schema.part.contains("time_created")) return messages_have_time ? "m.time_created" : "p.id";
  return messages_have_time ? "COALESCE(p.time_created, m.time_created)" : "p.time_created";
}

}  // namespace

Result<OptionalText> CatalogQueries::title(std::string_view session_id) const {
  if (!schema.session.contains("title")) return std::nullopt;
  const auto row = TRY(connection.find<OptionalText>("SELECT title FROM session WHERE id = ?", session_id));
  return row ? clean_title(*row) : std::nullopt;
}

Result<OptionalText> CatalogQueries::model(std::string_view session_id) const {
  if (!schema.messages_indexed_by_session || !schema.message.contains("data")) return std::nullopt;
  const std::string query = fmt::format(SELECT_MODEL, sql::column_or_null(schema.message, "time_created"),
                                        sql::column_or_null(schema.message, "id"));
  ++counters.provider_queries;
  const auto row = TRY(connection.find<std::pair<OptionalText, OptionalText>>(query, session_id));
  if (!row) return std::nullopt;
  ++counters.records_inspected;
  return join_provider_model(row->first, row->second);
}

Result<OptionalText> CatalogQueries::first_prompt(std::string_view session_id) const {
  const bool is_cheap = sql::has_all_columns(schema.part, {"data", "message_id"}) &&
                        sql::has_all_columns(schema.message, {"id", "data"}) && schema.indexes_lead_to_parts();
  if (!is_cheap) return std::nullopt;
  const std::string query = fmt::format(
      SELECT_FIRST_PROMPT, schema.parts_indexed_by_session ? "p.session_id" : "m.session_id", part_order(schema));
  ++counters.provider_queries;
  const auto text = TRY(connection.find<std::string>(query, session_id, NORMALIZED_TEXT_CHARS, kit::SQL_WHITE_SPACE));
  counters.records_inspected += text.has_value();
  return non_empty_owned_text(text);
}

}  // namespace zarvick::opencode
