import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import test from 'node:test';

import { sandbox } from './support/sandbox.mjs';
import { insert } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const CONNECTOR = { location: 'remote', connector_id: 'web', connector_instance: 'one' };
const SESSION = { source: 'codex', session_id: 's' };
const KEY = { ...SESSION, ...CONNECTOR };
const FULL = ['history', 'session_event', 'tool_call', 'file_edit', 'relationship'];

const call = async (name, request) => JSON.parse(await zarvick[name](JSON.stringify(request)));
const observe = (observations, extra) => call('applySourceObservations', { ...CONNECTOR, observations, ...extra });
const lookup = (extra) => call('getSourceObservation', { ...KEY, ...extra });
const invalid = (detail) => coded('INVALID_ARGUMENT', `INVALID_ARGUMENT: ${detail}`);
const failed = (message) => coded('SOURCE_INTAKE_FAILED', message);
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

const evidence = (records, extra) => ({
  ...KEY,
  expected_revision: 'v1:0',
  source_stamp: 'stamp',
  source_bytes: 10,
  covered_kinds: [...new Set(records.map(({ kind }) => kind))],
  records,
  ...extra,
});

/** Applies the records at the observation's current revision. */
async function apply(records, extra) {
  const { revision } = await lookup(extra);
  return call('applySourceEvidence', evidence(records, { expected_revision: revision, ...extra }));
}

const builder = (kind, defaults) => (columns) => ({ kind, payload: { ...defaults, ...columns } });
const event = builder('session_event', { ...SESSION, event_uid: 'e', ts_ms: 5, role: 'user', kind: 'text' });
const said = (event_uid, text) => event({ event_uid, text });
const result = (columns) => event({ role: 'tool_result', kind: 'tool_result', ...columns });
const prompt = builder('history', { ...SESSION, prompt: 'hi', timestamp_ms: 5 });
const toolCall = builder('tool_call', { ...SESSION, tool_use_id: 't', name: 'Edit' });
const fileEdit = builder('file_edit', { ...SESSION, tool_use_id: 't', file_path: 'a.js', tool_name: 'Edit' });
const marker = builder('session_marker', { ...SESSION, marker_uid: 'm', kind: 'compaction' });
const commitLink = builder('commit_link', {
  ...SESSION,
  repo: '/r',
  commit_sha: 'abc',
  match_method: 'manual',
  confidence: 0.5,
  created_at_ms: 1,
});
const edge = builder('relationship', {
  source: 'codex',
  parent_session_id: 's',
  relationship_uid: 'child:c',
  child_session_id: 'c',
  relationship: 'delegated',
  identity_status: 'observed',
  evidence_kind: 'web',
  created_ms: 1,
  updated_ms: 1,
});
const everyKind = () => [marker(), commitLink(), edge(), fileEdit(), toolCall({ is_error: true }), event(), prompt()];

const events = (box) => box.rows('SELECT event_uid, text, location FROM session_events ORDER BY 1');
const TABLES = [
  'history',
  'session_events',
  'tool_calls',
  'file_edits',
  'session_relationships',
  'session_commit_links',
  'session_markers',
];
const counts = (box) => box.column(TABLES.map((table) => `SELECT count(*) FROM ${table}`).join(' UNION ALL '));

async function observed(t) {
  const box = sandbox(t);
  await observe([SESSION]);
  return box;
}

test('a request that cannot be read gets one fixed message', async (t) => {
  sandbox(t);
  const batch = (entry) => ({ ...CONNECTOR, observations: [entry] });
  const unreadable = {
    getSourceObservation: [
      { ...KEY, location: 'both' },
      Object.values(KEY),
      `${JSON.stringify(KEY)}x`,
      JSON.stringify(KEY).replace('{', '{"source":"pi",'),
    ],
    applySourceEvidence: [
      { covered_kinds: ['prompt'] },
      { source_bytes: 1.5 },
      { source_bytes: 2 ** 63 },
      { expected_revision: null },
      { records: [{ kind: 'history', payload: [] }] },
      { records: [['history']] },
    ].map((extra) => evidence([], extra)),
    applySourceObservations: [
      batch([]),
      batch({ models: null }),
      batch({ last_activity_ms: 1.5 }),
      [null, 'web', 'one', 'remote'],
    ],
  };
  for (const [name, requests] of Object.entries(unreadable)) {
    assert.throws(() => zarvick[name](KEY));
    for (const request of ['', '{}', '7', '['.repeat(100_000), ...requests]) {
      const text = typeof request === 'string' ? request : JSON.stringify(request);
      await assert.rejects(zarvick[name](text), coded('INVALID_ARGUMENT', 'invalid source intake request'), text);
    }
  }
});

test('neither a refused batch, an empty one nor a look-up creates a store', async (t) => {
  const box = sandbox(t);
  const refusals = [
    [Array(10_001).fill({}), invalid('observation batch exceeds 10000 rows')],
    [[SESSION, { ...SESSION, raw_path: '/other' }], invalid('duplicate source observation')],
    [[{ ...SESSION, raw_locator: '', raw_path: '/a' }], invalid('invalid observation locator')],
    [[{ ...SESSION, raw_path: 'a\0b' }], invalid('invalid observation locator')],
    [[{ session_id: 's' }], failed('invalid observation source')],
    ...['', ' s', 'a\u0085b', 'x'.repeat(1025)].map((id) => [
      [{ ...SESSION, session_id: id }],
      failed('invalid observation identity'),
    ]),
  ];
  for (const [observations, refusal] of refusals) await assert.rejects(observe(observations), refusal);
  await assert.rejects(observe([], { connector_id: ' ' }), failed('invalid observation identity'));
  await assert.rejects(lookup({ source: 'Codex' }), failed('invalid observation source'));
  await assert.rejects(
    call('applySourceEvidence', evidence([event()])),
    coded('SESSION_NOT_FOUND', 'SESSION_NOT_FOUND: source observation is missing'),
  );

  assert.equal(
    await zarvick.applySourceObservations('[null, "web", "one", "remote", []]'),
    '{"contract_version":7,"scope":"remote","locations_run":[],"discovered":0,"skipped_unchanged":0,"providers":{},' +
      '"connectors":[],"exempt_sources":[],"diagnostics":[],"counters":{"candidates_enumerated":0,"shallow_reads":0,' +
      '"skipped_unchanged":0,"files_opened":0,"bytes_read":0,"provider_queries":0,"records_inspected":0}}',
  );
  // A relative path is taken from the working directory, which must stay as empty as the home.
  const workingDirectory = process.cwd();
  process.chdir(box.home);
  t.after(() => process.chdir(workingDirectory));
  for (const db_path of [undefined, '', ':memory:']) {
    assert.deepEqual(await lookup({ db_path }), { observation: null, checkpoint: null, revision: null }, db_path);
  }
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('a batch enters the catalog, and only a changed entry moves its revision', async (t) => {
  const box = sandbox(t);
  const entry = {
    ...SESSION,
    raw_locator: 'web://s',
    first_prompt: 'hi',
    discovery_state: 'full',
    locations: ['local'],
  };
  const other = { source: 'capy', session_id: 'x'.repeat(1024) };
  const summary = await observe([entry, other]);
  assert.deepEqual(
    [summary.discovered, summary.locations_run, Object.keys(summary.providers)],
    [2, ['remote'], ['capy', 'codex']],
  );
  assert.deepEqual(box.rows('SELECT source, location, discovery_state FROM session_presences ORDER BY 1'), [
    ['capy', 'remote', 'shallow'],
    ['codex', 'remote', 'shallow'],
  ]);

  const { observation, checkpoint, revision } = await lookup();
  assert.deepEqual(observation.key, KEY);
  assert.deepEqual(
    [observation.raw_locator, observation.access_state, observation.first_prompt],
    ['web://s', 'available', 'hi'],
  );
  assert.equal(checkpoint, null);
  assert.match(revision, /^v1:\d+$/);

  assert.equal((await observe([entry, other])).skipped_unchanged, 2);
  assert.equal((await lookup()).revision, revision);
  assert.equal((await observe([{ ...entry, title: 'Named' }, other])).discovered, 1);
  assert.notEqual((await lookup()).revision, revision);
});

test('evidence of every kind becomes rows, and goes with its records', async (t) => {
  const box = await observed(t);
  const { diagnostics, ...answer } = await apply(everyKind());
  assert.equal(
    JSON.stringify(answer),
    JSON.stringify({
      contract_version: 3,
      ...SESSION,
      status: 'hydrated',
      capability: 'full',
      discovery_state: 'full',
      presence: 'remote',
      indexed_through: { source_stamp: 'stamp', last_event_at_ms: 5 },
      evidence: { prompts: 1, events: 1, tool_calls: 1, file_edits: 1, related_sessions: 1 },
      bytes_read: 0,
      coverage: [...FULL, 'commit_link', 'session_marker'],
      related_session_ids: ['c'],
    }),
  );
  assert.deepEqual(
    diagnostics.map((each) => [each.code, each.source_bytes, each.records_parsed]),
    [['SOURCE_EVIDENCE_INDEXED', 10, 7]],
  );
  assert.deepEqual(counts(box), [1, 1, 1, 1, 1, 1, 1]);
  assert.deepEqual(
    box.rows('SELECT prompt_hash, is_error, child_has_events FROM history, tool_calls, session_relationships'),
    [[sha256('hi').slice(0, 16), 1, 0]],
  );
  assert.ok(
    box
      .column('SELECT evidence_uid FROM observation_evidence')
      .includes(`record:${sha256('["history",["codex",5,"hi"]]')}`),
  );
  const { observation, checkpoint } = await lookup();
  assert.deepEqual(
    [observation.discovery_state, checkpoint.source_stamp, checkpoint.records_parsed],
    ['full', 'stamp', 7],
  );

  const before = box.dump();
  assert.equal((await apply(everyKind())).status, 'unchanged');
  assert.deepEqual(box.dump(), before);

  assert.equal((await apply([], { covered_kinds: answer.coverage })).status, 'updated');
  assert.deepEqual(counts(box), [0, 0, 0, 0, 0, 0, 0]);
});

test('a batch at its bound and a large snapshot are taken whole, and taken again change nothing', async (t) => {
  const box = sandbox(t);
  const others = Array.from({ length: 9_999 }, (_, index) => ({
    source: 'codex',
    session_id: `s${index}`,
    first_prompt: `Price the menu ${index}`,
    models: ['a', 'b', `${index}`],
  }));
  assert.equal((await observe([SESSION, ...others])).discovered, 10_000);
  assert.equal((await observe([SESSION, ...others])).skipped_unchanged, 10_000);
  assert.deepEqual(box.rows("SELECT first_prompt, models_json FROM sessions WHERE session_id = 's9998'"), [
    ['Price the menu 9998', '["a","b","9998"]'],
  ]);

  const records = Array.from({ length: 10_000 }, (_, index) => said(`e${index}`, index % 2 ? `said ${index}` : null));
  const answer = await apply(records);
  assert.deepEqual(
    [answer.status, answer.evidence.events, answer.diagnostics[0].records_parsed],
    ['hydrated', 10_000, 10_000],
  );
  assert.deepEqual(box.rows('SELECT count(*), count(text) FROM session_events'), [[10_000, 5_000]]);
  const before = box.dump();
  assert.equal((await apply(records)).status, 'unchanged');
  assert.deepEqual(box.dump(), before);
  assert.equal((await apply(records.slice(0, 2_500))).status, 'updated');
  assert.deepEqual(box.rows('SELECT count(*) FROM session_events'), [[2_500]]);
});

test('evidence holds the records of its latest application only, of whatever kind', async (t) => {
  const box = await observed(t);
  await apply(everyKind());

  const narrow = await apply([said('other', 'new')]);
  assert.deepEqual(
    [narrow.capability, narrow.discovery_state, narrow.coverage],
    ['partial', 'full', ['session_event']],
  );
  assert.equal(
    narrow.diagnostics[1].message,
    'codex evidence covers session_event; this hydration produces no history, tool_call, file_edit, relationship',
  );
  assert.deepEqual(events(box), [['other', 'new', 'remote']]);
  assert.deepEqual(counts(box), [0, 1, 0, 0, 0, 0, 0]);
  assert.equal((await apply([said('other', 'new')])).status, 'unchanged');

  await apply([prompt(), edge()]);
  assert.deepEqual(counts(box), [1, 0, 0, 0, 1, 0, 0]);
  const alone = await apply([prompt(), edge()], { include_related: false });
  assert.deepEqual([alone.coverage, alone.related_session_ids], [['history'], []]);
  assert.deepEqual(counts(box), [1, 0, 0, 0, 0, 0, 0]);
});

test('a stale revision, a withdrawn observation and a refused row change nothing', async (t) => {
  const box = await observed(t);
  const stale = (await lookup()).revision;
  await apply([event()]);
  const state = async () => [box.dump(), box.sql('SELECT * FROM observation_evidence'), await lookup()];
  const before = await state();

  const conflict = coded(
    'SOURCE_REVISION_CONFLICT',
    'SOURCE_REVISION_CONFLICT: source observation changed during acquisition',
  );
  await assert.rejects(apply([said('late')], { expected_revision: stale }), conflict);
  await assert.rejects(apply([prompt()], { connector_id: 'unseen', expected_revision: stale }), conflict);
  await assert.rejects(
    apply([prompt(), edge({ identity_status: 'odd' })]),
    failed('persisting normalized source evidence'),
  );
  assert.deepEqual(await state(), before);

  box.sql("UPDATE session_observations SET access_state = 'withdrawn'");
  await assert.rejects(apply([event()]), coded('CONNECTOR_NOT_CONFIGURED', /selected observation is withdrawn$/));
});

test('invalid evidence is refused by its first fault', async (t) => {
  sandbox(t);
  const refuses = (request, detail) => assert.rejects(call('applySourceEvidence', request), invalid(detail));
  await refuses(evidence([], { source_bytes: -1, source_stamp: '' }), 'negative source_bytes');
  await refuses(evidence([], { source_stamp: '' }), 'source_stamp is required');
  await refuses(evidence([]), 'covered_kinds must be nonempty and unique');
  await refuses(evidence([], { covered_kinds: ['history', 'history'] }), 'covered_kinds must be nonempty and unique');
  await refuses(evidence([event()], { covered_kinds: FULL.slice(2) }), 'record kind is not covered by this snapshot');
  await refuses(evidence([said('e', 'a'), said('e', 'b')]), 'duplicate canonical record in source snapshot');

  const faults = [
    [event({ 'text) --': 'x' }), 'unsupported session_events column text) --'],
    [event({ ts_ms: 12.5 }), 'invalid type for ts_ms'],
    [toolCall({ is_error: 2 }), 'invalid type for is_error'],
    [prompt({ session_id: null }), 'session_id is required'],
    [edge({ parent_session_id: 'other' }), 'evidence belongs to another source or session'],
    [event({ event_uid: '' }), 'empty evidence identity event_uid'],
    [edge({ identity_status: 'unlinked', child_session_id: '' }), 'inconsistent relationship child identity'],
    [edge({ child_session_id: null }), 'inconsistent relationship child identity'],
    [marker({ kind: ' ' }), 'marker kind must not be empty'],
    [marker({ payload_json: JSON.stringify(Array(33).fill(0)) }), 'payload_json exceeds the marker payload bound'],
    [
      marker({ payload_json: JSON.stringify({ a: ['x'.repeat(129)] }) }),
      'payload_json exceeds the marker payload bound',
    ],
    [event({ role: 'system' }), 'invalid event role or kind'],
    [event({ control_kind: 'reminder' }), 'unsupported control_kind value'],
    [event({ role: 'assistant', control_kind: 'meta' }), 'control_kind is only valid on a user text event'],
    [
      event({ kind: 'tool_use', tool_use_id: 't', call_index: 0 }),
      'call_index is only valid on a tool_result event (tool_use_id also accepts tool_use)',
    ],
    [result({ tool_use_id: ' ' }), 'tool_use_id must not be empty'],
    [result({ event_index: -1 }), 'event_index must not be negative'],
    ...['result_status', 'event_source', 'error_signal'].map((field) => [
      result({ [field]: 'failed' }),
      `unsupported ${field} value`,
    ]),
  ];
  for (const [record, detail] of faults) await refuses(evidence([record]), detail);

  const valid = [
    result({ rowid: [], tool_use_id: 't', event_index: 0, result_status: 'errored', error_signal: 'exit_code' }),
    marker({ payload_json: JSON.stringify(Array(32).fill('é'.repeat(128))) }),
  ];
  const records = valid.map(({ kind, payload }) => [kind, payload]);
  await refuses(evidence(valid, { records, expected_revision: '' }), 'expected_revision is required');
});

test('rows that another writer made or changed are never written or deleted', async (t) => {
  const box = await observed(t);
  box.sql(insert('session_events', said('theirs', 'synced').payload));
  await apply([said('theirs', 'a'), said('edited', 'a'), said('ours', 'a')]);
  box.sql("UPDATE session_events SET text = 'by hand' WHERE event_uid = 'edited'");

  await apply([said('theirs', 'b'), said('edited', 'b'), said('ours', 'b')]);
  const others = [
    ['edited', 'by hand', 'remote'],
    ['theirs', 'synced', 'local'],
  ];
  assert.deepEqual(events(box), [others[0], ['ours', 'b', 'remote'], others[1]]);
  await apply([], { covered_kinds: ['session_event'] });
  assert.deepEqual(events(box), others);
});

test('once the session is also read locally, its rows pass to that reader', async (t) => {
  const box = await observed(t);
  await apply([said('e', 'first')]);
  await observe([SESSION], { location: 'local' });
  await apply([said('new', 'second')]);
  assert.deepEqual(events(box), [
    ['e', 'first', 'remote'],
    ['new', 'second', 'remote'],
  ]);
});

test('a row that two connectors hold stays until both have dropped it', async (t) => {
  const box = await observed(t);
  const second = { connector_instance: 'two' };
  await observe([SESSION], second);
  await apply([said('e', 'text')]);
  await apply([said('e', 'text')], second);

  await apply([], { covered_kinds: ['session_event'] });
  assert.deepEqual(events(box), [['e', 'text', 'remote']]);
  await apply([], { covered_kinds: ['session_event'], ...second });
  assert.deepEqual(events(box), []);
});

test('a snapshot of the older event form is taken over', async (t) => {
  const box = await observed(t);
  const stored = ['managed', 'foreign'].map((uid, index) => ({
    format: 'events',
    index,
    event: said(uid, 'old').payload,
    managed: !index,
  }));
  box.sql(
    insert(
      'session_events',
      stored.map((row) => ({ ...row.event, location: 'remote' })),
    ) +
      insert(
        'observation_evidence',
        stored.map((row) => ({ ...KEY, evidence_uid: `event:${row.event.event_uid}`, payload_json: row })),
      ),
  );
  await apply([], { covered_kinds: ['session_event'] });
  assert.deepEqual(events(box), [['foreign', 'old', 'remote']]);
  assert.deepEqual(box.column('SELECT evidence_uid FROM observation_evidence'), ['manifest']);
});

test('a stored snapshot is read in every spelling, and an unreadable one refuses the evidence', async (t) => {
  const box = await observed(t);
  await apply([said('e', 'text')]);
  const rewrite = (uid, path, json) =>
    box.sql(
      `UPDATE observation_evidence SET payload_json = json_set(payload_json, '${path}', ${json}) WHERE evidence_uid LIKE '${uid}%'`,
    );
  const kind = `json('{"session_event":null}')`;

  rewrite('manifest', '$.acquired_kinds[0]', kind);
  rewrite('record', '$.item', `json_array(json_array(${kind}, payload_json -> '$.item.record.payload'), json('true'))`);
  assert.equal((await apply([said('e', 'text')])).status, 'unchanged');

  rewrite('record', '$.item.record.kind', 'json_object()');
  await assert.rejects(apply([said('e', 'new')]), failed(/map with a single key/));
  assert.deepEqual(events(box), [['e', 'text', 'remote']]);
});
