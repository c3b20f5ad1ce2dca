// The schema is a file format: other versions and other tools read and write the same stores.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { edgeRow, inserts, storeWith } from './support/rows.mjs';

// In column order. A column is TEXT unless it is marked # for INTEGER or ~ for REAL.
const OBSERVATION_KEY = 'source session_id location connector_id connector_instance';
const BYTE_CURSOR = '#committed_offset prefix_hash dev_ino parser_state_json';
const TABLES = {
  history: '#id source session_id project prompt prompt_hash #timestamp_ms git_branch #revision',
  session_events: `#id source session_id project project_key project_key_method cwd git_branch message_id parent_id
    #ts_ms role kind text model token_json provider event_uid tool_use_id #payload_bytes #payload_truncated payload_hash
    #call_index #event_index result_status event_source error_signal subagent_session_id agent_id request_id
    provider_message_id stop_reason agent_version #is_sidechain #is_meta turn_id request_span #raw_facts_version
    raw_kind control_kind record_token_json location #revision`,
  session_events_fts_defer: '#singleton',
  session_markers: `#id source session_id marker_uid #ts_ms message_id parent_id turn_id kind subkind text payload_json
    location #revision`,
  tool_calls: '#id source session_id message_id tool_use_id name target args_json #is_error #ts_ms location #revision',
  file_edits: `#id source session_id message_id tool_use_id file_path tool_name #lines_added #lines_removed
    structured_patch_json #user_modified #ts_ms git_branch cwd location #revision`,
  session_commit_links: `#id source session_id repo branch commit_sha note_ref match_method ~confidence files_json
    numstat_json evidence_json #created_at_ms #revision`,
  tags: '#id name display_name color #created_ms #updated_ms',
  session_tags: '#id source session_id #tag_id #created_ms',
  session_usage_totals: 'source session_id #format summary_json',
  schema_migrations: 'name',
  discovery_skips: 'source locator stamp reason #updated_ms',
  sessions: `session_id source cwd git_branch #first_activity_ms #last_activity_ms last_assistant_text raw_path
    #parser_version first_prompt models_json originator agent_version repo_url initial_commit workspace_roots_json
    source_stamp discovery_state project_key project_key_method title session_kind agent_name #revision`,
  session_presences: 'source session_id location raw_locator source_stamp discovery_state #revision',
  session_hydration_checkpoints: `source session_id location source_stamp #parser_version #last_event_at_ms
    #source_bytes #records_parsed #include_related #last_tool_result_index #updated_ms ${BYTE_CURSOR}
    source_diagnostics_json`,
  transcript_cursors: `source locator #committed_offset prefix_hash dev_ino unchanged_stamp #stamp_settled_ms parser_state_json #updated_ms`,
  session_relationships: `source parent_session_id relationship_uid child_session_id relationship identity_status
    child_agent_type child_agent_name child_model #spawn_depth evidence_kind evidence_locator evidence_ref
    #child_has_events #spawned_at_ms #created_ms #updated_ms origin_session_id #revision`,
  session_continuity_evidence: `source locator session_id file_session_id first_parent_uuid #first_ts_ms
    in_log_session_ids_json #has_resume_marker resume_target explicit_targets_json source_version origin_session_id
    pending_reason #updated_ms`,
  grok_unified_usage: 'row_key session_id #ts_ms #pid model event_id usage_json locator #line_offset',
  grok_session_turns: 'session_id #turns',
  session_identity_correlations: 'source local_session_id remote_session_id relationship evidence_kind #updated_ms',
  session_observations: `${OBSERVATION_KEY} raw_locator source_stamp discovery_state access_state #updated_ms
    first_prompt last_assistant_text #revision`,
  observation_clock: '#singleton #version',
  observation_versions: `${OBSERVATION_KEY} #version`,
  observation_hydration_checkpoints: `${OBSERVATION_KEY} source_stamp #parser_version #last_event_at_ms #source_bytes
    #records_parsed #include_related #updated_ms ${BYTE_CURSOR}`,
  observation_discovery_skips: 'source location connector_id connector_instance locator stamp #updated_ms',
  canonical_evidence_protection: 'source session_id record_identity',
  observation_evidence: `${OBSERVATION_KEY} evidence_uid payload_json #revision`,
  evidence_tombstones: 'kind source session_id record_key #revision',
  consumer_cursors: 'name #revision #updated_ms kinds',
  change_feed_store: '#singleton #epoch export_schema_digest',
  change_feed_epochs: '#epoch #successor #through_revision retired_kinds',
  store_settings: 'key value',
  retention_consumers: 'name #epoch #revision',
  retention_pending: 'source session_id #last_activity_ms',
  retention_sweep: '#singleton source session_id',
};

test('a new store has exactly these tables, columns and declared types', async (t) => {
  const box = await storeWith(t);
  const columns = box.rows(`
    SELECT t.name, CASE c.type WHEN 'TEXT' THEN '' WHEN 'INTEGER' THEN '#' WHEN 'REAL' THEN '~' ELSE '?' END || c.name
    FROM pragma_table_list t, pragma_table_info(t.name) c
    WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite%' ORDER BY t.name, c.cid`);
  const actual = {};
  for (const [table, column] of columns) (actual[table] ??= []).push(column);

  assert.deepEqual(actual, Object.fromEntries(Object.entries(TABLES).map(([name, text]) => [name, text.split(/\s+/)])));
  assert.deepEqual(box.column('PRAGMA journal_mode'), ['wal']);
  assert.deepEqual(box.column("SELECT length(sql) FROM sqlite_master WHERE name = 'session_requests'"), [2063]);
});

test('the full-text index stays sound around events whose indexing is deferred', async (t) => {
  const deferred = ['edited', 'deleted'].map((event_uid) => ({ event_uid, text: 'walrus' }));
  const box = await storeWith(t, { session_events: [{ text: 'walrus' }] });
  const found = () => box.column("SELECT text FROM session_events_fts('walrus OR seal') ORDER BY rowid");
  box.sql(`INSERT INTO session_events_fts_defer VALUES (1); ${inserts({ session_events: deferred })}`);
  assert.deepEqual(found(), ['walrus']);

  box.sql(`
    UPDATE session_events SET text = 'seal' WHERE event_uid = 'edited';
    DELETE FROM session_events WHERE event_uid = 'deleted';
    INSERT INTO session_events_fts(session_events_fts, rank) VALUES ('integrity-check', 1);`);
  assert.deepEqual(found(), ['walrus', 'seal']);
});

test('deleting a session takes its bookkeeping along and reopens the transcripts that continued it', async (t) => {
  const box = await storeWith(t, {
    sessions: [{}],
    session_presences: [{ location: 'local' }],
    session_markers: [{}],
    session_observations: [{}],
    session_continuity_evidence: ['s', 'fork', 'agent'].map((id) => ({ session_id: id, locator: `/${id}` })),
    session_relationships: [
      edgeRow('s', 'fork', { relationship: 'fork', evidence_locator: '/fork' }),
      edgeRow('s', 'agent', { evidence_locator: '/agent' }),
      edgeRow('parent', 's'),
    ],
  });
  box.sql('DELETE FROM sessions');

  for (const table of ['session_presences', 'session_markers', 'session_observations', 'session_relationships']) {
    assert.deepEqual(box.rows(`SELECT * FROM ${table}`), [], table);
  }
  assert.deepEqual(box.rows('SELECT session_id, pending_reason FROM session_continuity_evidence ORDER BY 1'), [
    ['agent', null],
    ['fork', 'unreconciled'],
  ]);
});
