/*
 * Lists the sessions of one SQLite database and reads previews of them, over a single connection
 * kept from the opening on. Opening probes for the tables and keeps a stamp of the database.
 * Listing remembers its rows and makes a candidate of each; a shallow read starts from the
 * remembered row and queries the messages for the first prompt and a model. A session must
 * therefore be listed before it can be read. Both steps end by confirming that the database is
 * unchanged, and fail if that cannot be confirmed.
 */
#include "providers/devin/catalog.h"

#include "ingest/content_text.h"
#include "json/record.h"
#include "providers/devin/descriptor.h"
#include "providers/kit/database/held_database.h"
#include "sql/foreign.h"
#include "sql/select_list.h"

namespace zarvick::devin {
namespace {

constexpr std::string_view NAME = "Devin";

/// What `devin_content_text` makes of the first typed prompt of session ?2, cut to ?1 characters before it leaves
/// SQLite. ?3 is the white space to trim.
constexpr std::string_view SELECT_FIRST_PROMPT = R"(
  WITH prompts AS (
    SELECT node_id, row_id, CASE json_type(chat_message, '$.content')
      WHEN 'text' THEN substr(trim(json_extract(chat_message, '$.content'), ?3), 1, ?1)
      WHEN 'array' THEN (
        SELECT substr(group_concat(text, char(10)), 1, ?1) FROM (
          SELECT text, COALESCE(SUM(length(text) + 1) OVER (
            ORDER BY key ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING
          ), 0) AS preceding_chars FROM (
            SELECT key, text FROM (
              SELECT key, substr(trim(CASE
                WHEN type = 'text' THEN value
                WHEN type = 'object' THEN CASE
                  WHEN (json_type(value, '$.type') IS NULL OR json_extract(value, '$.type') = 'text')
                    AND json_type(value, '$.text') = 'text'
                  THEN json_extract(value, '$.text') END
                END, ?3), 1, ?1) AS text
              FROM json_each(chat_message, '$.content')
            ) WHERE text <> '' ORDER BY key LIMIT ?1
          )
        ) WHERE preceding_chars <= ?1
      ) END AS prompt
    FROM message_nodes
    WHERE session_id = ?2 AND json_valid(chat_message)
      AND json_extract(chat_message, '$.role') = 'user'
      AND COALESCE(json_extract(chat_message, '$.metadata.is_user_input'), 1) <> 0
  ) SELECT prompt FROM prompts WHERE prompt <> '' ORDER BY node_id ASC, row_id ASC LIMIT 1)";

// Takes the earliest reply, by `node_id`, that names a model. Messages that are not valid JSON, or
// whose model is empty or not a text, are passed over.
constexpr std::string_view SELECT_GENERATION_MODEL = R"(
  SELECT json_extract(chat_message, '$.metadata.generation_model') FROM message_nodes
  WHERE session_id = ? AND json_valid(chat_message)
    AND json_extract(chat_message, '$.role') IN ('assistant', 'final_answer')
    AND json_type(chat_message, '$.metadata.generation_model') = 'text'
    AND json_extract(chat_message, '$.metadata.generation_model') <> ''
  ORDER BY node_id ASC LIMIT 1)";

// The query has already run when it is passed in. It is counted even if it failed, but a record is
// counted only if a value was found.
Result<std::optional<std::string>> counted(Result<std::optional<std::string>> answer, ProviderCounters& counters) {
  ++counters.provider_queries;
  if (answer && *answer) ++counters.records_inspected;
  return answer;
}

/// None unless the text is an array of nothing but strings.
std::vector<std::string> workspace_roots(const std::optional<std::string>& text) {
  using Texts = std::vector<std::string>;
  return json::read<Texts>(parse_column(text)).value_or(Texts());
}

}  // namespace

Catalog::Catalog(Database database, std::string raw_path, std::string stamp, bool has_tables)
    : database_(std::move(database)),
      raw_path_(std::move(raw_path)),
      stamp_(std::move(stamp)),
      has_tables_(has_tables) {}

Result<Catalog> Catalog::open(const Root& root, ProviderCounters& counters) {
  // Set by the probe during the opening. Missing tables are no failure here: they only make the
  // listing empty.
  bool has_tables = false;
  const auto probe = [&](sql::Connection& connection) -> Result<void> {
    has_tables = TRY(devin_tables_present(connection));
    return Result<void>();
  };
  auto held = TRY(kit::hold_database(NAME, root.database(), counters, probe));
  Database database = TRY(Database::over(std::move(held.connection), root));
  return Catalog(std::move(database), utf8_lossy(root.database()), std::move(held.stamp), has_tables);
}

Result<Candidates> Catalog::list(std::optional<size_t> limit, ProviderCounters& counters) {
  // SQLite reads a negative LIMIT as no limit, so one statement serves both cases.
  constexpr int64_t NO_LIMIT = -1;
  Candidates candidates;
  // The query names `id` outright, so it could not run without that column.
  if (!has_tables_ || !database_.columns().contains("id")) return candidates;
  const int64_t bound = TRY(kit::sql_limit(NAME, limit)).value_or(NO_LIMIT);
  ++counters.provider_queries;
  const auto rows = TRY(database_.connection().all<Row>(listing_query(), bound));
  counters.records_inspected += rows.size();

  // Cleared only once the query has succeeded, so a failed one leaves the earlier listing
  // readable.
  listed_.clear();
  for (const Row& row : rows) {
    listed_.insert_or_assign(row.id, row);
    candidates.push_back(candidate_for(row));
  }
  // Comes after the candidates are made, so that the check covers their fingerprints as well as
  // the rows.
  TRY(sql::confirm_unchanged(database_.connection()));
  return candidates;
}

// The id breaks ties, which keeps the order stable. SQLite sorts NULL lowest, so under DESC the
// sessions without a last activity come last, even though `activity_ms` falls back to their
// creation time.
std::string Catalog::listing_query() const {
  const sql::ColumnNames& columns = database_.columns();
  return fmt::format(
      "SELECT id, {} FROM sessions WHERE id IS NOT NULL AND id <> '' AND {} ORDER BY {} DESC, id ASC LIMIT ?",
      sql::select_list(columns,
                       {"working_directory", "workspace_dirs", "created_at", "last_activity_at", "model", "title"}),
      database_.is_visible(), sql::column_or_null(columns, "last_activity_at"));
}

DiscoveryCandidate Catalog::candidate_for(const Row& row) {
  const std::string times = fmt::format("{}:{}", row.created_at.value_or(0), row.last_activity_at.value_or(0));
  // A failed fingerprint is not reported: like an absent one, it gives way to the times. A session
  // created at 100 with no last activity then has "100:0", put after the database's own stamp.
  const std::string fingerprint = database_.fingerprint(row.id).value_or(std::nullopt).value_or(times);
  return {.activity_ms = row.activity_ms(),
          .locator = row.id,
          .stamp = fmt::format("{}:{}", stamp_, fingerprint),
          .session_id_hint = row.id,
          .source = std::string(SOURCE)};
}

Result<std::optional<CatalogSession>> Catalog::read_shallow(const std::string& session_id, ProviderCounters& counters) {
  const auto listed = listed_.find(session_id);
  if (listed == listed_.end()) return std::nullopt;
  const Row& row = listed->second;
  CatalogSession session{.source = std::string(SOURCE),
                         .session_id = session_id,
                         .cwd = row.working_directory,
                         .first_activity_ms = seconds_to_ms(row.created_at),
                         .last_activity_ms = row.activity_ms(),
                         .title = non_empty_owned_text(row.title),
                         .workspace_roots = workspace_roots(row.workspace_dirs),
                         .raw_path = raw_path_};
  sql::Connection& devin = database_.connection();
  // The arguments follow the numbers in the query: ?1 is the length in characters, ?2 the session
  // and ?3 the white space.
  session.first_prompt = TRY(counted(
      devin.find<std::string>(SELECT_FIRST_PROMPT, NORMALIZED_TEXT_CHARS, session_id, kit::SQL_WHITE_SPACE), counters));
  const auto generation_model = TRY(counted(devin.find<std::string>(SELECT_GENERATION_MODEL, session_id), counters));
  // The session's own model goes in before the one found in its messages; if both are the same,
  // the list has it once.
  push_distinct_trimmed(session.models, row.model);
  push_distinct_trimmed(session.models, generation_model);
  // The row dates from the listing and the prompt and model from later queries, so this check
  // keeps a session from mixing two states of the database.
  TRY(sql::confirm_unchanged(devin));
  return session;
}

}  // namespace zarvick::devin
