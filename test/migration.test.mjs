import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { edgeRow, inserts, promptRows, storeWith } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { sqlite } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const EARLY_STORE = fs.readFileSync(new URL('fixtures/early-store.sql', import.meta.url), 'utf8');
const OBJECTS = "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY 1, 2";
const forget = (name) => `DELETE FROM schema_migrations WHERE name = '${name}';`;
const BEFORE_CLAUDE_REPAIR = forget('claude_request_evidence_v2') + forget('claude_standalone_records_v1');
const gut = (name) => `DROP TRIGGER ${name}; CREATE TRIGGER ${name} AFTER UPDATE ON history BEGIN SELECT 1; END;`;

/** A store with these rows, set back by `script` and migrated again. */
async function migratedAfter(t, tables, script) {
  const box = await storeWith(t, tables, script);
  await zarvick.migrateStore();
  return box;
}

/** Migrates in a process of its own, which can have a listener, and answers what that heard. */
async function phasesOfMigration(box) {
  const { stdout } = await box.spawn(`
    zarvick.onStoreMigration((phase) => console.log(phase));
    await zarvick.migrateStore().catch(() => {});
    await zarvick.sessionStoreCall('capabilities', '{"source":"claude"}'); // One more turn of the event loop.
  `).done;
  return stdout.split('\n').filter(Boolean);
}

test('the default path follows the environment, and its directories are created', async (t) => {
  const box = sandbox(t);
  const steps = [
    [{}, box.dbPath],
    [{ XDG_DATA_HOME: `${box.path('data')}/` }, box.path('data/zarvick/zarvick.db')],
    [{ ZARVICK_DB: box.path('a/b/own.db') }, box.path('a/b/own.db')],
  ];
  for (const [variables, path] of steps) {
    Object.assign(process.env, variables);
    await zarvick.migrateStore();
    assert.ok(fs.existsSync(path), path);
  }
});

test('an early store ends with the objects of a new one and keeps its rows', async (t) => {
  const box = sandbox(t);
  box.sql(EARLY_STORE);
  assert.deepEqual(await phasesOfMigration(box), ['started', 'finished']);
  assert.deepEqual(await phasesOfMigration(box), []);

  await zarvick.migrateStore(box.path('new.db'));
  assert.deepEqual(box.sql(OBJECTS), sqlite(box.path('new.db'), OBJECTS));
  assert.deepEqual(box.column('SELECT prompt FROM history'), ['feed the walrus']);
  const edges = 'SELECT relationship_uid, evidence_kind, child_has_events, updated_ms FROM session_relationships';
  assert.deepEqual(box.rows(`${edges} ORDER BY 1`), [
    ['child:child', 'legacy_hydration', 1, 7],
    ['child:silent', 'legacy_hydration', 0, 9],
  ]);
  const payloads = box.column('SELECT payload_json FROM session_markers ORDER BY id');
  assert.deepEqual(payloads, [`{"note":"${'x'.repeat(128)}"}`, null]);
  const observations = 'SELECT session_id, location, connector_id, raw_locator FROM session_observations ORDER BY 1';
  assert.deepEqual(box.rows(observations), [
    ['child', 'local', 'legacy-unknown', null],
    ['parent', 'local', 'legacy-unknown', '/parent.jsonl'],
    ['typed', 'local', 'legacy-unknown', null],
  ]);

  const revisions = Object.values(box.dump())
    .flat()
    .map(({ revision }) => revision);
  assert.equal(new Set([0, ...revisions]).size, revisions.length + 1, 'every row has a revision of its own');
  box.sql('DELETE FROM sessions');
  assert.deepEqual(box.rows('SELECT * FROM session_relationships'), [], 'the delete trigger survived the new table');
});

test('rows from before the full-text indexes can be found and deleted', async (t) => {
  const box = sandbox(t);
  box.sql(EARLY_STORE);
  assert.equal((await zarvick.search('walrus')).length, 2);
  box.sql('DELETE FROM history; DELETE FROM session_events');
  assert.deepEqual(await zarvick.search('walrus'), []);
});

test('a migration that fails leaves the store as it was', async (t) => {
  const box = sandbox(t);
  box.sql(`${EARLY_STORE} CREATE TABLE observation_evidence (source, session_id);`);
  const before = box.sql('SELECT * FROM sqlite_master');

  const incomplete = `could not open ${box.dbPath}: incomplete connector observation schema`;
  await assert.rejects(zarvick.migrateStore(), coded('DATABASE_OPEN_FAILED', incomplete));
  assert.deepEqual(await phasesOfMigration(box), ['started', 'failed']);
  assert.deepEqual(box.sql('SELECT * FROM sqlite_master'), before);
  assert.deepEqual(box.column('SELECT COUNT(*) FROM history'), [2]);
});

test('of several processes that open one stale store, exactly one migrates it', async (t) => {
  const box = sandbox(t);
  box.sql(EARLY_STORE);
  const heard = await Promise.all(Array.from({ length: 6 }, () => phasesOfMigration(box)));
  assert.deepEqual(heard.flat(), ['started', 'finished']);
});

test('callers that race to create the store all succeed', async (t) => {
  const box = sandbox(t);
  await Promise.all(Array.from({ length: 8 }, () => zarvick.migrateStore()));
  assert.deepEqual(box.column('SELECT COUNT(*) FROM change_feed_store'), [1]);
});

test('whatever is missing or left over makes a store stale, and is mended', async (t) => {
  const box = sandbox(t);
  assert.deepEqual(await phasesOfMigration(box), [], 'creating a store is no migration');
  const state = () => [
    box.sql('SELECT name, sql FROM sqlite_master ORDER BY 1'),
    box.column('SELECT name FROM schema_migrations ORDER BY 1'),
    box.column('SELECT prompt FROM history'),
  ];
  const current = state();
  const damages = [
    'DROP TABLE discovery_skips',
    'DROP TABLE retention_sweep',
    'DROP INDEX idx_session_events_claude_uid_unmatched',
    'DROP INDEX idx_retention_anonymous_activity',
    'DROP INDEX idx_observation_locator',
    'DROP INDEX idx_tool_calls_revision',
    'DROP INDEX idx_session_continuity_locator_session',
    'DROP INDEX idx_transcript_cursors_source',
    'DROP TRIGGER delete_session_markers',
    'DROP TRIGGER session_usage_totals_update',
    'DROP TRIGGER change_feed_session_locations_delete',
    gut('change_feed_history_update'),
    gut('history_au') + forget('fts_update_changed_only_v1'),
    'DROP VIEW session_requests; CREATE VIEW session_requests AS SELECT 1',
    'CREATE INDEX idx_tool_calls_page ON tool_calls(id)',
    'DROP INDEX idx_observation_locator; CREATE INDEX idx_observation_locator ON session_observations(source, raw_locator)',
    'DROP INDEX idx_sessions_raw_path',
    'CREATE TRIGGER delivery_sessions_insert AFTER INSERT ON sessions BEGIN SELECT 1; END',
    inserts({ history: [{ source: 'tovani' }] }),
    ...['claude_standalone_records_v1', 'change_feed_v2', 'connector_observations_v1'].map(forget),
  ];
  for (const damage of damages) {
    box.sql(damage);
    await zarvick.migrateStore();
    assert.deepEqual(state(), current, damage);
  }
});

test('a store that the previous release, or the one before the index names came back, wrote is migrated once', async (t) => {
  // The indexes that the schema check lists, and those whose presence makes a store stale.
  const listed = `idx_sessions_recency idx_sessions_source_recency idx_sessions_raw_path idx_session_events_source_page
    idx_session_events_page idx_tool_calls_page_v2 idx_file_edits_page_v2 idx_tool_calls_message idx_file_edits_message
    idx_session_markers_page idx_session_presences_location idx_session_presences_locator
    idx_session_relationships_parent idx_session_relationships_child idx_session_relationships_locator
    idx_session_events_message idx_session_events_session_message idx_session_events_claude_uid_unmatched
    idx_session_events_provider_message idx_session_continuity_parent_uuid idx_session_continuity_pending
    idx_session_continuity_origin idx_sessions_project_key idx_sessions_identity idx_session_events_project
    idx_observation_locator`.split(/\s+/);
  const legacy = `idx_sessions_cwd idx_sessions_branch idx_sessions_last idx_sessions_source_last idx_tool_calls_session
    idx_file_edits_session idx_tool_calls_page idx_file_edits_page`.split(/\s+/);
  const indexes = (box) => box.sql("SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
  const fresh = sandbox(t);
  await zarvick.migrateStore();
  const current = indexes(fresh);

  const writtenBy = {
    'the previous release': `
      DROP INDEX idx_sessions_raw_path; CREATE INDEX idx_sessions_raw_path ON sessions(source, raw_path);
      DROP INDEX idx_observation_locator;
      CREATE INDEX idx_observation_locator
      ON session_observations(source, location, connector_id, connector_instance, raw_locator);`,
    'the release before the names came back': `
      DROP INDEX idx_sessions_raw_path;
      CREATE INDEX idx_sessions_raw_path_identity ON sessions(source, raw_path, session_id);
      DROP INDEX idx_observation_locator;
      CREATE INDEX idx_observation_stamps ON session_observations(source, location, connector_id, connector_instance,
                                                                  raw_locator, access_state, updated_ms, session_id,
                                                                  source_stamp);`,
  };
  for (const [release, script] of Object.entries(writtenBy)) {
    const box = sandbox(t);
    await zarvick.migrateStore();
    box.sql(script);
    assert.deepEqual(await phasesOfMigration(box), ['started', 'finished'], release);
    assert.deepEqual(await phasesOfMigration(box), [], release);
    assert.deepEqual(indexes(box), current, release);
    const names = box.column("SELECT name FROM sqlite_master WHERE type = 'index'");
    const missing = listed.filter((name) => !names.includes(name));
    assert.deepEqual([missing, legacy.filter((name) => names.includes(name))], [[], []], release);
  }
});

test('the evidence of remote-only sessions becomes remote', async (t) => {
  const presences = [
    ['far', 'remote'],
    ['mixed', 'remote'],
    ['mixed', 'local'],
  ];
  const box = await migratedAfter(
    t,
    {
      session_presences: presences.map(([session_id, location]) => ({ session_id, location })),
      tool_calls: ['far', 'mixed', 'unknown'].map((session_id) => ({ session_id })),
    },
    forget('evidence_location_v1'),
  );
  assert.deepEqual(box.column('SELECT location FROM tool_calls ORDER BY id'), ['remote', 'local', 'local']);
});

test("Claude's streamed usage is folded where the copies agree", async (t) => {
  const copy = (provider_message_id, request_id, token_json) => ({ provider_message_id, request_id, token_json });
  const session_events = [
    copy('m1', '', { input_tokens: 5, output_tokens: 1, service_tier: 'standard' }),
    copy('m1', null, { input_tokens: 5, output_tokens: 12 }),
    copy('m2', 'r', { input_tokens: 5, output_tokens: 1 }),
    copy('m2', 'r', { input_tokens: 6, output_tokens: 2 }),
  ];
  const box = await migratedAfter(t, { session_events }, BEFORE_CLAUDE_REPAIR);

  const folded = '{"input_tokens":5,"output_tokens":12,"service_tier":"standard"}';
  assert.deepEqual(box.rows('SELECT token_json, record_token_json FROM session_events ORDER BY id'), [
    [folded, '{"input_tokens":5,"output_tokens":1,"service_tier":"standard"}'],
    [folded, '{"input_tokens":5,"output_tokens":12}'],
    ['{"input_tokens":5,"output_tokens":1}', null],
    ['{"input_tokens":6,"output_tokens":2}', null],
  ]);
});

test("Claude's placeholder messages become notices and leave the session's summary", async (t) => {
  const notice = { message_id: 'n', model: ' <Synthetic>' };
  const box = await migratedAfter(
    t,
    {
      sessions: [{ models_json: ['opus', '<synthetic>'], last_assistant_text: 'Limit reached' }],
      session_events: [
        { message_id: 'r', event_uid: 'r:0', text: 'Done' },
        { ...notice, event_uid: 'n:10', text: 'reached', ts_ms: 0 },
        { ...notice, event_uid: 'n:9', text: 'Limit', ts_ms: 8 },
      ],
    },
    BEFORE_CLAUDE_REPAIR,
  );

  assert.deepEqual(box.rows('SELECT marker_uid, ts_ms, kind, subkind, text FROM session_markers'), [
    ['n:marker', 8, 'local_notice', 'synthetic', 'Limit\nreached'],
  ]);
  assert.deepEqual(box.column('SELECT event_uid FROM session_events'), ['r:0']);
  assert.deepEqual(box.rows('SELECT models_json, last_assistant_text FROM sessions'), [['["opus"]', 'Done']]);
});

for (const [age, setBack] of Object.entries({
  'with observation checkpoints': '',
  'from before observation checkpoints': 'DROP TABLE observation_hydration_checkpoints;',
  'from before their byte cursors': 'ALTER TABLE observation_hydration_checkpoints DROP COLUMN dev_ino;',
})) {
  test(`a Claude session whose thinking marker lacks its event is read again, in a store ${age}`, async (t) => {
    const checkpoint = (session_id) => ({ session_id, source_stamp: 'old', committed_offset: 9 });
    const thinking = (payload_json) => ({ subkind: 'thinking_signature', payload_json });
    const box = await migratedAfter(
      t,
      {
        sessions: [{ raw_path: '/own' }],
        session_markers: [thinking({ provider_message_id: 'm' }), thinking('{ damaged')],
        session_relationships: [edgeRow('parent', 's', { evidence_locator: '/sidecar' })],
        session_hydration_checkpoints: ['s', 'parent', 'other'].map(checkpoint),
        transcript_cursors: ['/own', '/sidecar', '/other'].map((locator) => ({ locator })),
      },
      setBack + forget('claude_standalone_records_v1'),
    );

    assert.deepEqual(box.column('SELECT locator FROM transcript_cursors'), ['/other']);
    const checkpoints = 'SELECT session_id, source_stamp, committed_offset FROM session_hydration_checkpoints';
    assert.deepEqual(box.rows(`${checkpoints} ORDER BY rowid`), [
      ['s', null, 0],
      ['parent', null, 9],
      ['other', 'old', 9],
    ]);
  });
}

test('evidence tables that check lists of values are rewritten as a new store has them, and keep rows and checks', async (t) => {
  const lists = [
    ["role IN ('user', 'assistant', 'tool_result')", "role = 'user' OR role = 'assistant' OR role = 'tool_result'"],
    [
      "kind IN ('text', 'thinking', 'tool_use', 'tool_result')",
      "kind = 'text' OR kind = 'thinking' OR kind = 'tool_use' OR kind = 'tool_result'",
    ],
    ["location IN ('local', 'remote', 'both')", "location = 'local' OR location = 'remote' OR location = 'both'"],
  ];
  const tables = "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY 1";
  const asLists = lists.reduce(
    (sql, [list, comparisons]) =>
      `replace(${sql}, '${comparisons.replaceAll("'", "''")}', '${list.replaceAll("'", "''")}')`,
    'sql',
  );
  const box = await storeWith(t, { session_events: [{ role: 'user', location: 'both' }], tool_calls: [{}] });
  const [{ schema_version: version }] = box.sql('PRAGMA schema_version');
  box.sql(`PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = ${asLists} WHERE type = 'table';
           PRAGMA schema_version = ${version + 1}; PRAGMA writable_schema = OFF; ${forget('check_lists_as_comparisons_v1')}`);
  assert.equal(
    box.column("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%IN (''local'', ''remote'', ''both'')%'")[0],
    4,
  );

  assert.deepEqual(await phasesOfMigration(box), ['started', 'finished']);
  await zarvick.migrateStore(box.path('new.db'));
  assert.deepEqual(box.sql(tables), sqlite(box.path('new.db'), tables));
  assert.deepEqual(box.column('PRAGMA integrity_check'), ['ok']);
  assert.deepEqual(box.rows('SELECT role, kind, location FROM session_events'), [['user', 'text', 'both']]);
  for (const row of [{ role: 'system' }, { kind: 'image' }, { location: 'elsewhere' }]) {
    assert.throws(
      () => box.sql(inserts({ session_events: [{ event_uid: 'other', ...row }] })),
      /CHECK constraint failed/,
    );
  }
  assert.throws(() => box.sql(inserts({ tool_calls: [{ tool_use_id: 'other', location: 'elsewhere' }] })), /CHECK/);
});

test('a read sees at once a store that was replaced, removed or set back since the last read', async (t) => {
  const box = await storeWith(t, { history: promptRows('first') });
  const prompts = async () => (await zarvick.recent()).map(({ prompt }) => prompt);
  const removeStore = () => ['', '-wal', '-shm'].forEach((suffix) => fs.rmSync(box.dbPath + suffix, { force: true }));
  assert.deepEqual(await prompts(), ['first']);

  const other = box.path('other.db');
  await zarvick.migrateStore(other);
  sqlite(other, inserts({ history: promptRows('second') }));
  removeStore();
  fs.renameSync(other, box.dbPath);
  assert.deepEqual(await prompts(), ['second'], 'replaced');

  removeStore();
  assert.deepEqual(await prompts(), [], 'removed');
  assert.equal(fs.existsSync(box.dbPath), false);

  await zarvick.migrateStore();
  box.sql(inserts({ history: promptRows('third') }));
  assert.deepEqual(await prompts(), ['third']);
  box.sql(inserts({ history: [{ source: 'tovani', prompt: 'retired', timestamp_ms: 2 }] }));
  assert.deepEqual(await prompts(), ['third'], 'the rows of a retired source');
  box.sql('DROP INDEX idx_session_presences_location');
  assert.deepEqual(await prompts(), ['third']);
  assert.deepEqual(box.column("SELECT name FROM sqlite_master WHERE name = 'idx_session_presences_location'"), [
    'idx_session_presences_location',
  ]);
});
