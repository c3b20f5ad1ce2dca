/*
 * Opens an agent's database as a read snapshot and refuses it unless its schema is understood. The
 * schema is checked on the same connection that later queries use, and the resulting probe travels
 * with that connection in AgentDatabase. Queries consult the probe to cope with tables and columns
 * that some schemas lack. Listing the sessions builds on this, and yields nothing for a schema
 * that keeps no events.
 */
#include "providers/openclaw/database.h"

#include "providers/openclaw/agents.h"
#include "providers/openclaw/descriptor.h"
#include "sql/probe.h"
#include "transcript/provider_snapshot.h"

namespace zarvick::openclaw {
namespace {

constexpr int64_t FIRST_SCHEMA_WITH_EVENTS = 19;
constexpr int64_t NEWEST_SCHEMA = 31;

// The placeholder takes what cold_archives_sql returns. A window with neither events nor an
// archive is left out, so a legacy transcript of that session can still be taken.
constexpr std::string_view SESSIONS_WITH_EVENTS = R"(
  SELECT w.session_id FROM session_windows w
  WHERE EXISTS(SELECT 1 FROM transcript_events e WHERE e.session_id = w.session_id)
     OR EXISTS(SELECT 1 FROM {} c WHERE c.session_id = w.session_id))";

// The fields are filled in the order of the selected columns, so the query and RECORD_FIELDS must
// change together.
struct SchemaMeta {
  std::string role;
  int64_t schema_version = 0;
  std::optional<std::string> agent_id;

  RECORD_FIELDS(role, schema_version, agent_id)
};

/// The version of a database that belongs to this agent and is not being migrated.
Result<int64_t> settled_schema_version(sql::Connection& connection, std::string_view agent_id) {
  // A query that fails, for instance because there is no such table, gets the added context; a
  // table without the primary row is told apart below.
  const auto meta = TRY(with_context(
      connection.find<SchemaMeta>("SELECT role, schema_version, agent_id FROM schema_meta WHERE meta_key='primary'"),
      "unsupported OpenClaw agent database: missing schema_meta"));
  if (!meta) return fail("unsupported OpenClaw agent database: no primary schema_meta row");
  if (meta->role != "agent") return fail("OpenClaw database role {} is not an agent database", meta->role);
  // A row that names no agent is accepted; only a different name is refused.
  if (meta->agent_id && *meta->agent_id != agent_id) {
    return fail("OpenClaw database under agents/{} belongs to agent {}", agent_id, *meta->agent_id);
  }
  const auto version = TRY(connection.one<int64_t>("PRAGMA user_version"));
  // The version is stored in two places, and both must agree: 31 in one and 30 in the other is
  // taken for an unfinished migration.
  if (version == meta->schema_version) return version;
  return fail("OpenClaw agent database is mid-migration (user_version {}, schema_meta {})", version,
              meta->schema_version);
}

Result<AgentSchemaProbe> check_agent_schema(sql::Connection& connection, std::string_view agent_id) {
  if (TRY(sql::table_exists(connection, "openclaw_engine_anchor"))) {
    return fail("OpenClaw agent {} stores sessions in PostgreSQL; only SQLite agent databases are read", agent_id);
  }
  const int64_t version = TRY(settled_schema_version(connection, agent_id));
  const bool has_events = TRY(sql::table_exists(connection, "transcript_events"));
  // The events table must exist exactly from version 19 on. Version 18 without it passes and 19
  // with it passes, but 18 with it, 19 without it, and 32 in either case are refused.
  if (version < 1 || version > NEWEST_SCHEMA || has_events != (version >= FIRST_SCHEMA_WITH_EVENTS)) {
    return fail("unsupported OpenClaw agent schema {}; supported: {}-{}", version, FIRST_SCHEMA_WITH_EVENTS,
                NEWEST_SCHEMA);
  }
  const auto event_columns = TRY(sql::table_column_names(connection, "transcript_events"));
  return AgentSchemaProbe{.schema_version = version,
                          .has_transcript_events = has_events,
                          .has_event_zstd = event_columns.contains("event_zstd"),
                          .has_cold_archives = TRY(sql::table_exists(connection, "session_transcript_cold_archives"))};
}

}  // namespace

std::string_view AgentSchemaProbe::cold_archives_sql() const {
  if (has_cold_archives) return "session_transcript_cold_archives";
  // The parentheses and the column names let this stand after FROM under an alias, just as the
  // table does, while WHERE 0 keeps it from giving any row.
  return "(SELECT NULL AS session_id, NULL AS generation, NULL AS archive_name, NULL AS archive_sha256, "
         "NULL AS event_count, NULL AS raw_bytes, NULL AS archive_bytes, NULL AS last_seq, NULL AS archived_at, "
         "NULL AS storage WHERE 0)";
}

Result<AgentDatabase> AgentDatabase::open(const ProviderRoots& roots, std::string_view path) {
  // The agent id comes from the path here, and is later compared with the one that the database
  // itself records.
  auto agent_id = TRY(check_database_locator(roots, path));
  auto connection = TRY(open_provider_read_snapshot(DESCRIPTOR, path, roots));
  const auto probe = TRY(check_agent_schema(connection, agent_id));
  // Only a reference to the roots is kept, so the caller's roots must outlive the result.
  return AgentDatabase{roots, std::string(path), std::move(agent_id), std::move(connection), probe};
}

Result<IdSet> list_agent_sessions(const ProviderRoots& roots, std::string_view agent_directory) {
  const auto path = TRY(agent_database_path(agent_directory));
  if (!path) return IdSet();
  auto database = TRY(AgentDatabase::open(roots, *path));
  if (!database.probe.has_transcript_events) return IdSet();
  const auto query = fmt::format(SESSIONS_WITH_EVENTS, database.probe.cold_archives_sql());
  const auto ids = TRY(database.connection.all<std::string>(query));
  return IdSet(ids.begin(), ids.end());
}

}  // namespace zarvick::openclaw
