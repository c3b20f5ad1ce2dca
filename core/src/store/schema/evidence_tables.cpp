/*
 * Holds two SQL scripts: one creates the tables for prompts, session events and the evidence
 * around them, the other the triggers that keep full-text search in step. The two FTS5 tables use
 * external content: they store an index and read the text from `history` and `session_events` by
 * rowid, which is why each names `id` as its `content_rowid`. The table script has to run first,
 * because a trigger cannot be created on a table that does not exist. Each UNIQUE constraint
 * states what makes two rows the same record, so a repeated import conflicts instead of adding a
 * copy.
 */
#include "store/schema/tables.h"

namespace zarvick {

// `history.git_branch` and every `revision` are left out on purpose. They are always added by ALTER TABLE, so that
// they stand last in new and in migrated stores alike. A CHECK of a column against three values or more is written as
// comparisons: as `IN (...)`, SQLite would build a temporary table of the list at every insert.
constexpr std::string_view EVIDENCE_TABLES_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT,
    project TEXT,
    prompt TEXT NOT NULL,
    prompt_hash TEXT,
    timestamp_ms INTEGER NOT NULL,
    UNIQUE(source, timestamp_ms, prompt)
);

CREATE VIRTUAL TABLE IF NOT EXISTS history_fts USING fts5(
    prompt, project, content='history', content_rowid='id'
);

CREATE TABLE IF NOT EXISTS session_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    project TEXT,
    project_key TEXT,
    project_key_method TEXT,
    cwd TEXT,
    git_branch TEXT,
    message_id TEXT,
    parent_id TEXT,
    ts_ms INTEGER NOT NULL,
    role TEXT NOT NULL CHECK(role = 'user' OR role = 'assistant' OR role = 'tool_result'),
    kind TEXT NOT NULL CHECK(kind = 'text' OR kind = 'thinking' OR kind = 'tool_use' OR kind = 'tool_result'),
    text TEXT,
    model TEXT,
    token_json TEXT,
    provider TEXT,
    event_uid TEXT NOT NULL,
    tool_use_id TEXT,
    payload_bytes INTEGER,
    payload_truncated INTEGER,
    payload_hash TEXT,
    call_index INTEGER,
    event_index INTEGER,
    result_status TEXT,
    event_source TEXT,
    error_signal TEXT,
    subagent_session_id TEXT,
    agent_id TEXT,
    request_id TEXT,
    provider_message_id TEXT,
    stop_reason TEXT,
    agent_version TEXT,
    is_sidechain INTEGER,
    is_meta INTEGER,
    turn_id TEXT,
    request_span TEXT,
    raw_facts_version INTEGER,
    raw_kind TEXT,
    control_kind TEXT,
    record_token_json TEXT,
    location TEXT NOT NULL DEFAULT 'local' CHECK(location = 'local' OR location = 'remote' OR location = 'both'),
    UNIQUE(source, session_id, event_uid)
);

CREATE VIRTUAL TABLE IF NOT EXISTS session_events_fts USING fts5(
    text, role, project, content='session_events', content_rowid='id'
);

CREATE TABLE IF NOT EXISTS session_markers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    marker_uid TEXT NOT NULL,
    ts_ms INTEGER,
    message_id TEXT,
    parent_id TEXT,
    turn_id TEXT,
    kind TEXT NOT NULL,
    subkind TEXT,
    text TEXT,
    payload_json TEXT,
    location TEXT NOT NULL DEFAULT 'local' CHECK(location = 'local' OR location = 'remote' OR location = 'both'),
    UNIQUE(source, session_id, marker_uid)
);

CREATE TABLE IF NOT EXISTS tool_calls (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    message_id TEXT,
    tool_use_id TEXT NOT NULL,
    name TEXT NOT NULL,
    target TEXT,
    args_json TEXT,
    is_error INTEGER,
    ts_ms INTEGER,
    location TEXT NOT NULL DEFAULT 'local' CHECK(location = 'local' OR location = 'remote' OR location = 'both'),
    UNIQUE(source, session_id, tool_use_id)
);

CREATE TABLE IF NOT EXISTS file_edits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    message_id TEXT,
    tool_use_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    lines_added INTEGER,
    lines_removed INTEGER,
    structured_patch_json TEXT,
    user_modified INTEGER,
    ts_ms INTEGER,
    git_branch TEXT,
    cwd TEXT,
    location TEXT NOT NULL DEFAULT 'local' CHECK(location = 'local' OR location = 'remote' OR location = 'both'),
    UNIQUE(source, session_id, tool_use_id)
);

CREATE TABLE IF NOT EXISTS session_commit_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    repo TEXT NOT NULL,
    branch TEXT,
    commit_sha TEXT NOT NULL,
    note_ref TEXT,
    match_method TEXT NOT NULL,
    confidence REAL NOT NULL,
    files_json TEXT,
    numstat_json TEXT,
    evidence_json TEXT,
    created_at_ms INTEGER NOT NULL,
    UNIQUE(source, session_id, commit_sha, match_method)
);

-- Tags are only read here; other tools that share the store write them.
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    color TEXT,
    created_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS session_tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    created_ms INTEGER NOT NULL,
    UNIQUE(source, session_id, tag_id)
);
)sql";

// FTS5 cannot look up what an external-content row used to say, so its 'delete' command must be
// given the old values exactly as they were indexed. An update is therefore a delete with the old
// values and an insert with the new ones. The WHEN clauses use IS NOT because it also compares
// NULLs: a project that goes from NULL to 'x' counts as changed, NULL to NULL does not. The
// `history` triggers are created with IF NOT EXISTS, so a new body for them reaches an existing
// store only if the old trigger is dropped first.
constexpr std::string_view FULL_TEXT_TRIGGERS_SCRIPT = R"sql(
CREATE TRIGGER IF NOT EXISTS history_ai AFTER INSERT ON history BEGIN
    INSERT INTO history_fts(rowid, prompt, project) VALUES (new.id, new.prompt, new.project);
END;

CREATE TRIGGER IF NOT EXISTS history_au AFTER UPDATE OF id, prompt, project ON history
WHEN old.id IS NOT new.id OR old.prompt IS NOT new.prompt OR old.project IS NOT new.project BEGIN
    INSERT INTO history_fts(history_fts, rowid, prompt, project) VALUES ('delete', old.id, old.prompt, old.project);
    INSERT INTO history_fts(rowid, prompt, project) VALUES (new.id, new.prompt, new.project);
END;

CREATE TRIGGER IF NOT EXISTS history_ad AFTER DELETE ON history BEGIN
    INSERT INTO history_fts(history_fts, rowid, prompt, project) VALUES ('delete', old.id, old.prompt, old.project);
END;

-- Holds its row while a write unit is open: new events are then indexed in one statement before the unit commits.
-- It cannot be a temporary table, because the triggers of the main database cannot name one.
CREATE TABLE IF NOT EXISTS session_events_fts_defer (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1)
);

-- IF NOT EXISTS would keep the bodies from before indexing could be deferred.
DROP TRIGGER IF EXISTS session_events_ai;
DROP TRIGGER IF EXISTS session_events_au;
DROP TRIGGER IF EXISTS session_events_ad;

CREATE TRIGGER session_events_ai AFTER INSERT ON session_events
WHEN NOT EXISTS (SELECT 1 FROM session_events_fts_defer) BEGIN
    INSERT INTO session_events_fts(rowid, text, role, project) VALUES (new.id, new.text, new.role, new.project);
END;

-- A deferred row has no entry yet, and deleting an entry that is not there corrupts the index: hence the docsize test.
CREATE TRIGGER session_events_au AFTER UPDATE OF text, role, project ON session_events
WHEN old.text IS NOT new.text OR old.role IS NOT new.role OR old.project IS NOT new.project BEGIN
    INSERT INTO session_events_fts(session_events_fts, rowid, text, role, project)
    SELECT 'delete', old.id, old.text, old.role, old.project
    WHERE EXISTS (SELECT 1 FROM session_events_fts_docsize WHERE id = old.id);
    INSERT INTO session_events_fts(rowid, text, role, project) VALUES (new.id, new.text, new.role, new.project);
END;

CREATE TRIGGER session_events_ad AFTER DELETE ON session_events BEGIN
    INSERT INTO session_events_fts(session_events_fts, rowid, text, role, project)
    SELECT 'delete', old.id, old.text, old.role, old.project
    WHERE EXISTS (SELECT 1 FROM session_events_fts_docsize WHERE id = old.id);
END;
)sql";

}  // namespace zarvick
