/*
 * Holds the SQL for the session catalog, the state of reading it, the edges between sessions and
 * the triggers that tidy up after changes. The tables declare no foreign keys, so dependent rows
 * go through the delete triggers instead. A trigger script needs the table it watches to exist
 * when it runs, and the tables named in its bodies when it fires; `session_markers` is one that
 * comes from another script. IF NOT EXISTS leaves an existing table as it is, so a column added
 * here does not reach older stores.
 */
#include "store/schema/tables.h"

namespace zarvick {

// The child may be unknown, so the key uses `relationship_uid` instead of `child_session_id`, and
// one parent can have several edges without a child. Such an edge is removed with its parent only,
// since a NULL child matches no deleted session. `evidence_locator` ties an edge to the row of
// `session_continuity_evidence` with the same source and locator, which the delete trigger relies
// on.
constexpr std::string_view RELATIONSHIP_TABLE_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS session_relationships (
    source TEXT NOT NULL,
    parent_session_id TEXT NOT NULL,
    relationship_uid TEXT NOT NULL,
    child_session_id TEXT,
    relationship TEXT NOT NULL,
    identity_status TEXT NOT NULL CHECK(identity_status IN ('observed','unlinked')),
    child_agent_type TEXT,
    child_agent_name TEXT,
    child_model TEXT,
    spawn_depth INTEGER,
    evidence_kind TEXT NOT NULL,
    evidence_locator TEXT,
    evidence_ref TEXT,
    child_has_events INTEGER NOT NULL DEFAULT 0,
    spawned_at_ms INTEGER,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL,
    origin_session_id TEXT,
    PRIMARY KEY (source, parent_session_id, relationship_uid)
);
)sql";

// The keys tell what a row stands for. Presences and checkpoints include the location, so one
// session can have a local and a remote row; continuity evidence, skips and cursors are kept per
// locator, and deleting a session leaves its skips and cursors in place. The key of `sessions`
// starts with `session_id`, unlike the others, so it does not help a search by source alone. An
// identity correlation holds one remote session for each local session and relationship.
constexpr std::string_view SESSION_TABLES_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS session_continuity_evidence (
    source TEXT NOT NULL,
    locator TEXT NOT NULL,
    session_id TEXT NOT NULL,
    file_session_id TEXT,
    first_parent_uuid TEXT,
    first_ts_ms INTEGER,
    in_log_session_ids_json TEXT NOT NULL DEFAULT '[]',
    has_resume_marker INTEGER NOT NULL DEFAULT 0,
    resume_target TEXT,
    explicit_targets_json TEXT NOT NULL DEFAULT '{}',
    source_version TEXT,
    origin_session_id TEXT,
    pending_reason TEXT,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (source, locator)
);

CREATE TABLE IF NOT EXISTS discovery_skips (
    source TEXT NOT NULL,
    locator TEXT NOT NULL,
    stamp TEXT NOT NULL,
    reason TEXT,
    updated_ms INTEGER,
    PRIMARY KEY (source, locator)
);

CREATE TABLE IF NOT EXISTS sessions (
    session_id TEXT NOT NULL,
    source TEXT NOT NULL,
    cwd TEXT,
    git_branch TEXT,
    first_activity_ms INTEGER,
    last_activity_ms INTEGER,
    last_assistant_text TEXT,
    raw_path TEXT,
    parser_version INTEGER NOT NULL DEFAULT 1,
    first_prompt TEXT,
    models_json TEXT,
    originator TEXT,
    agent_version TEXT,
    repo_url TEXT,
    initial_commit TEXT,
    workspace_roots_json TEXT,
    source_stamp TEXT,
    discovery_state TEXT,
    project_key TEXT,
    project_key_method TEXT,
    title TEXT,
    session_kind TEXT,
    agent_name TEXT,
    PRIMARY KEY (session_id, source)
);

CREATE TABLE IF NOT EXISTS session_presences (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL CHECK(location IN ('local', 'remote')),
    raw_locator TEXT,
    source_stamp TEXT,
    discovery_state TEXT,
    PRIMARY KEY (source, session_id, location)
);

CREATE TABLE IF NOT EXISTS session_hydration_checkpoints (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    location TEXT NOT NULL CHECK(location IN ('local', 'remote')),
    source_stamp TEXT,
    parser_version INTEGER NOT NULL,
    last_event_at_ms INTEGER,
    source_bytes INTEGER NOT NULL DEFAULT 0,
    records_parsed INTEGER NOT NULL DEFAULT 0,
    include_related INTEGER NOT NULL DEFAULT 1,
    last_tool_result_index INTEGER,
    updated_ms INTEGER NOT NULL,
    committed_offset INTEGER NOT NULL DEFAULT 0,
    prefix_hash TEXT,
    dev_ino TEXT,
    parser_state_json TEXT,
    source_diagnostics_json TEXT,
    PRIMARY KEY (source, session_id, location)
);

-- Keyed by file, so that a growing sidecar advances its own position without its parent being parsed again.
-- `unchanged_stamp` is the file's status when the cursor was last found current on a settled file, noted at
-- `stamp_settled_ms`: a sweep compares it without loading the parser state. Standing before that state, it is read
-- without its pages.
CREATE TABLE IF NOT EXISTS transcript_cursors (
    source TEXT NOT NULL,
    locator TEXT NOT NULL,
    committed_offset INTEGER NOT NULL DEFAULT 0,
    prefix_hash TEXT,
    dev_ino TEXT,
    unchanged_stamp TEXT,
    stamp_settled_ms INTEGER,
    parser_state_json TEXT,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (source, locator)
);

-- Grok's usage log is read only once, so these rows are the durable copy that sessions are rebuilt from.
CREATE TABLE IF NOT EXISTS grok_unified_usage (
    row_key TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    ts_ms INTEGER,
    pid INTEGER,
    model TEXT,
    event_id TEXT,
    usage_json TEXT NOT NULL,
    locator TEXT NOT NULL,
    line_offset INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_grok_unified_usage_session ON grok_unified_usage(session_id);

CREATE TABLE IF NOT EXISTS grok_session_turns (
    session_id TEXT PRIMARY KEY,
    turns INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS session_identity_correlations (
    source TEXT NOT NULL,
    local_session_id TEXT NOT NULL,
    remote_session_id TEXT NOT NULL,
    relationship TEXT NOT NULL,
    evidence_kind TEXT NOT NULL,
    updated_ms INTEGER NOT NULL,
    PRIMARY KEY (source, local_session_id, relationship)
);
)sql";

// Suppose session A is deleted and B resumed it, with an edge from A to B whose locator is B's
// file. B's continuity evidence becomes 'unreconciled', then the edge goes, while B itself stays.
// Edges of other relationships are deleted without reopening anything. SQLite does not promise an
// order among triggers on one event, and none is needed: A's own evidence is deleted whether it
// was marked before or not. Note that REPLACE on `sessions` fires these triggers only while
// `recursive_triggers` is on.
constexpr std::string_view SESSION_DELETE_TRIGGERS_SCRIPT = R"sql(
CREATE TRIGGER IF NOT EXISTS delete_session_presences AFTER DELETE ON sessions BEGIN
    DELETE FROM session_presences WHERE source = OLD.source AND session_id = OLD.session_id;
END;

-- Dependent transcripts are reopened before the edges go, because only the edges say which they are.
-- Each end of an edge has a statement of its own: with an OR, SQLite reads every edge of the source.
CREATE TRIGGER IF NOT EXISTS delete_session_hydration_state AFTER DELETE ON sessions BEGIN
    DELETE FROM session_hydration_checkpoints WHERE source = OLD.source AND session_id = OLD.session_id;
    UPDATE session_continuity_evidence SET pending_reason = 'unreconciled'
    WHERE source = OLD.source AND locator IN (
        SELECT evidence_locator FROM session_relationships
        WHERE source = OLD.source AND parent_session_id = OLD.session_id
          AND relationship IN ('continuation', 'fork', 'resume')
        UNION ALL
        SELECT evidence_locator FROM session_relationships
        WHERE source = OLD.source AND child_session_id = OLD.session_id
          AND relationship IN ('continuation', 'fork', 'resume')
    );
    DELETE FROM session_relationships WHERE source = OLD.source AND parent_session_id = OLD.session_id;
    DELETE FROM session_relationships WHERE source = OLD.source AND child_session_id = OLD.session_id;
END;

CREATE TRIGGER IF NOT EXISTS delete_session_identity_correlations AFTER DELETE ON sessions BEGIN
    DELETE FROM session_identity_correlations WHERE source = OLD.source AND local_session_id = OLD.session_id;
END;

CREATE TRIGGER IF NOT EXISTS delete_session_markers AFTER DELETE ON sessions BEGIN
    DELETE FROM session_markers WHERE source = OLD.source AND session_id = OLD.session_id;
END;

CREATE TRIGGER IF NOT EXISTS delete_session_continuity_evidence AFTER DELETE ON sessions BEGIN
    DELETE FROM session_continuity_evidence WHERE source = OLD.source AND session_id = OLD.session_id;
END;
)sql";

// UPDATE OF fires when a statement assigns `parser_state_json`, even to the same value. A
// statement that sets both the state and the stamp therefore loses the stamp; it has to be written
// by a later statement that leaves the state alone. The inner UPDATE does not assign
// `parser_state_json`, so it does not fire the trigger again.
constexpr std::string_view CURSOR_STAMP_TRIGGER_SCRIPT = R"sql(
CREATE TRIGGER IF NOT EXISTS transcript_cursor_stamp_reset AFTER UPDATE OF parser_state_json ON transcript_cursors
WHEN NEW.unchanged_stamp IS NOT NULL BEGIN
    UPDATE transcript_cursors SET unchanged_stamp = NULL, stamp_settled_ms = NULL
    WHERE source = NEW.source AND locator = NEW.locator;
END;
)sql";

}  // namespace zarvick
