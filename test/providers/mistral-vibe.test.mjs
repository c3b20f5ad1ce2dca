import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  append,
  delta,
  effect,
  entry,
  message,
  ROOT,
  runtimeOf,
  seed,
  SEED_ENTRIES,
  SEED_STORE,
  SEGMENT,
  snapshotOf,
  START,
  writeStore,
} from '../fixtures/mistral-vibe.mjs';
import {
  checkPlugin,
  checkRefusals,
  eventRows,
  fingerprintOf,
  onlySession,
  pick,
  prompts,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const VIBE = { source: 'mistral-vibe', name: 'Vibe', seed };
const PROMPT = 'Price the café menu\n\nin euros';
const ID = 'vibe-seed';

checkPlugin({
  ...VIBE,
  versionTag: 'mistral_vibe_unified_v1_minor9_v1',
  events: [
    ['user', 'text', PROMPT],
    ['assistant', 'tool_use', 'read_file'],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: [PROMPT],
  toolCalls: [['read_file', null, 0]],
  session: {
    cwd: '/src/shop',
    title: 'Menu',
    firstPrompt: PROMPT,
    lastAssistantText: 'Tea costs 4.',
    firstActivityMs: START,
    lastActivityMs: START + 3000,
  },
  shallow: { cwd: undefined, title: undefined, firstActivityMs: undefined },
  fingerprint: () =>
    fingerprintOf({
      sid: ID,
      native: ID,
      state: snapshotOf(ID, SEED_ENTRIES),
      runtime: runtimeOf(ID),
      partial: false,
      journal_count: 2,
    }),
  grow: (box) => (
    writeStore(box, ID, {
      ...SEED_STORE,
      journal: [...SEED_STORE.journal, delta(append(message('u2', 5, 'user', 'zebra')))],
    }),
    'zebra'
  ),
  corrupt: (box, file) => box.write(file, '{}'),
  error: /VIBE_INVALID_DOCUMENT: no final newline/,
  tear: (box, file) => box.append(path.join(file, '..', SEGMENT), '{"sequence":44'),
  partial: /VIBE_PARTIAL_JOURNAL: incomplete final record/,
  remove: (box, file) => box.remove(path.dirname(file)),
});

const hello = message('u1', 0, 'user', 'hi');
const noted = (extra) => ({ type: 'core_input', ...extra });
const advanced = (snapshot, watermark = 5) => ({ type: 'projection_advanced', payload: { watermark, snapshot } });
const applying = (operation) => ({ entries: [hello], journal: [delta(operation)] });

checkRefusals({
  ...VIBE,
  write: (box, store, index) => writeStore(box, `bad-${index}`, store),
  cases: [
    [{ pointer: { padding: 'x'.repeat(16_384) } }, 'OVERSIZED_FILE'],
    [{ pointer: { store_format: 'other' } }, 'UNSUPPORTED_FORMAT'],
    [{ pointer: { store_format_minor: '9' } }, 'UNSUPPORTED_FORMAT_MINOR'],
    [{ pointer: { session_id: 'other' } }, 'ID_MISMATCH'],
    [{ pointer: { generation: '../../../../../x' } }, 'INVALID_GENERATION'],
    [{ pointer: { manifest_sha256: 'A'.repeat(64) } }, 'DIGEST_MISMATCH'],
    [{ manifest: { session_id: 'other' } }, 'MANIFEST_MISMATCH'],
    [{ manifest: { snapshot_sequence: 40 } }, 'MANIFEST_SEQUENCE_MISMATCH'],
    [{ manifest: { snapshot_sequence: null }, pointer: { snapshot_sequence: undefined } }, 'INVALID_SEQUENCE'],
    [{ manifest: { recovery_journal_segment: { path: '../x' } } }, 'INVALID_JOURNAL_PATH'],
    [{ manifest: { recovery_journal_segment: { path: SEGMENT } } }, 'INVALID_JOURNAL_FIRST_SEQUENCE'],
    [{ references: { 'checkpoint.json': { path: '../x' } } }, 'INVALID_FILE_PATH'],
    [{ references: { 'checkpoint.json': { checkpoint_version: 1 } } }, 'CHECKPOINT_VERSION_MISMATCH'],
    [{ references: { 'checkpoint.json': { chunks: ['../x'] } } }, 'INVALID_DIGEST'],
    [{ references: { 'checkpoint.json': { chunks: {} } } }, 'INVALID_CHUNKS: missing chunk list'],
    [{ references: { 'runtime-state.json': { chunks: Array(4097).fill(0) } } }, 'TOO_MANY_CHUNKS'],
    [{ runtime: { session_id: 'other' } }, 'STATE_ID_MISMATCH'],
    [{ chunks: [{}] }, 'INVALID_CHUNK: expected array'],
    [{ chunks: [], entries: [hello] }, 'INVALID_PROJECTION_ENVELOPE'],
    [{ projection: { watermark: -1 } }, 'INVALID_WATERMARK'],
    [{ projection: { snapshot: snapshotOf('other', []) } }, 'PROJECTION_ID_MISMATCH'],
    [{ entries: [{ ...hello, sessionId: 'other' }] }, 'ENTRY_ID_MISMATCH'],

    [{ edit: () => '\n' }, 'INVALID_JOURNAL: empty interior record'],
    [{ edit: () => '{"a":1,"record_sha256":"abc"}\n' }, 'INVALID_JOURNAL_DIGEST'],
    [{ journal: [noted()], edit: (text) => text.replace('core', 'more') }, 'JOURNAL_DIGEST_MISMATCH'],
    [{ journal: [noted({ sequence: 43 })] }, 'JOURNAL_SEQUENCE_GAP'],
    [{ journal: [noted({ previous_record_sha256: '' })] }, 'JOURNAL_CHAIN_MISMATCH'],
    [{ journal: [noted(), noted({ previous_record_sha256: null })] }, 'JOURNAL_CHAIN_MISMATCH'],
    [{ journal: [{ type: 'novel' }] }, 'UNKNOWN_JOURNAL_RECORD'],
    [{ journal: [advanced(null, 6), delta()] }, 'WATERMARK_REWIND'],
    [{ journal: [advanced('text'), delta({ op: 'novel' })] }, 'INVALID_PROJECTION: missing history'],
    [applying({ op: 'set_envelope', state: 7 }), 'INVALID_PROJECTION_ENVELOPE'],
    [applying({ op: 'remove_entry', id: 'u' }), 'INVALID_DELTA: absent removed entry'],
    [applying({ op: 'replace_entry', id: 'u2' }), 'INVALID_DELTA: absent replaced entry'],
    [applying({ op: 'set_history_entries' }), 'INVALID_DELTA: entries'],
    [applying({ op: 'novel' }), 'UNSUPPORTED_DELTA'],

    [{ entries: [hello, entry('u1', 1, 'notice')] }, 'DUPLICATE_ENTRY_ID'],
    [{ entries: [message('u1', 0, 'tool')] }, 'INVALID_ENTRY: role'],
    [{ entries: [{ ...hello, createdAt: 12.5 }] }, 'INVALID_ENTRY: missing createdAt'],
    [{ entries: [effect('eff-1', 0, {})] }, 'INVALID_EFFECT_ID'],
    [{ entries: [effect('effect-1', 0, {}, { detail: { kind: 'tool' } })] }, 'INVALID_EFFECT_NAME'],
    [{ entries: [effect('effect-1', 0, { status: 'odd' })] }, 'UNKNOWN_EFFECT_STATUS'],
  ].map(([store, problem]) => [store, `VIBE_${problem}`]),
});

test('the journal rewrites the history, the envelope and the working directory', async (t) => {
  const box = sandbox(t);
  const said = (id, text = id) => message(id, 0, 'user', text);
  const replace = (id, replacement) => ({ op: 'replace_entry', id, entry: replacement });
  const envelope = { op: 'set_envelope', state: { session: { id: 's', title: 'Moved' } } };
  const relocated = {
    type: 'session_relocated',
    payload: { watermark: 5, metadata: { cwd: '/elsewhere' }, delta: [envelope] },
  };
  const cases = [
    [[delta(append(said('a')), { op: 'remove_entry', id: 'a' })], ['b'], { title: 'Menu' }],
    [
      [delta(append(said('a', 'twin')), replace('a', said('c')), replace('c', said('d')))],
      ['d', 'b', 'twin'],
      { firstPrompt: 'd' },
    ],
    [
      [delta({ op: 'set_history_entries', entries: [said('b'), said('a')] }), relocated],
      ['b', 'a'],
      { title: 'Moved', cwd: '/elsewhere' },
    ],
    [
      [
        noted({ payload: { a: 1, record_sha256: 'decoy' } }),
        advanced({ session: { id: 's' }, history: { entries: [] } }),
      ],
      [],
      { title: 'Moved', firstPrompt: undefined, firstActivityMs: 0 },
    ],
  ];
  for (const [journal, texts, session] of cases) {
    writeStore(box, 's', { entries: [said('a'), said('b')], journal });
    assert.deepEqual(await syncWarnings(box), []);
    assert.deepEqual(eventRows(box, 'text').flat(), texts);
    assert.deepEqual(prompts(box).sort(), texts.toSorted());
    assert.deepEqual(pick(await onlySession(), session), session);
  }
});

test('an effect gives a call, a result once it has ended, and a marker when it never ran', async (t) => {
  const box = sandbox(t);
  const entries = [
    message('s1', 0, 'system', 'rules'),
    message('u1', 0, 'user', ' '),
    effect(
      'effect-1',
      1,
      { status: 'failed', error: { message: 'boom' }, reason: 'no', output: 'raw' },
      { inputEntryId: 'u1' },
    ),
    effect('effect-2', 2, { status: 'running' }),
    effect('effect-3', 3, { status: 'skipped' }, { detail: { kind: 'tool' }, title: 'grep' }),
    effect('shell-1', 4, {}, { detail: { kind: 'shell' }, message: 'ls', relatedEntryId: 'u1' }),
  ];
  writeStore(box, 's', { entries });
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, text, parent_id, result_status, error_signal, payload_bytes'), [
    ['u1:0', ' ', null, null, null, null],
    ['effect-1:call', 'read_file', 'u1', null, null, null],
    ['effect-1:result', 'boom', 'u1', 'errored', 'tool_status', 3],
    ['effect-2:call', 'read_file', null, null, null, null],
    ['effect-3:call', 'grep', null, null, null, null],
  ]);
  assert.deepEqual(box.rows('SELECT args_json, is_error FROM tool_calls ORDER BY id'), [
    ['{"path":"menu.js"}', 1],
    ['{"path":"menu.js"}', null],
    ['null', null],
  ]);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, text, parent_id FROM session_markers ORDER BY id'), [
    ['marker:effect-3', 'effect', null, null],
    ['marker:shell-1', 'effect', 'ls', 'u1'],
  ]);
  assert.deepEqual(prompts(box), []);
});

test('a record appended to the journal alone is noticed', async (t) => {
  const box = sandbox(t);
  const segment = path.join(writeStore(box, 's', { journal: [delta(append(hello))] }), '..', SEGMENT);
  const record = fs.readFileSync(segment);
  box.write(segment, '');
  await zarvick.sync();
  box.append(segment, record);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['hi']);
});

test('a session is retired only when its directory is gone and all others could be read', async (t) => {
  const box = sandbox(t);
  const stored = async () => (await syncWarnings(box), box.column('SELECT session_id FROM sessions ORDER BY 1'));
  const [, pointer] = ['a', 'b', 'c', '.hidden'].map((id) => writeStore(box, id, { entries: [hello] }));
  assert.deepEqual(await stored(), ['a', 'b', 'c']);
  box.remove(`${ROOT}/a`);
  box.remove(pointer);
  assert.deepEqual(await stored(), ['a', 'b', 'c']);
  box.remove(`${ROOT}/b`);
  fs.symlinkSync('nowhere', box.path(ROOT, 'b'));
  assert.deepEqual(await stored(), ['b', 'c']);
  box.remove(ROOT);
  assert.deepEqual(await stored(), ['b', 'c']);
});

test('a root that a variable names is part of the id, and must be absolute', async (t) => {
  const box = sandbox(t);
  const settings = [
    ['VIBE_HOME', box.path('v'), 'v/logs/session/unified'],
    ['VIBE_SESSION_LOGGING__SAVE_DIR', '~/logs', 'logs/unified'],
  ];
  for (const [variable, value, root] of settings) {
    process.env[variable] = value;
    writeStore(box, 'abc', { root });
    const { sessions } = await zarvick.discoverSessions({ sources: ['mistral-vibe'] });
    assert.deepEqual(
      sessions.map(({ sessionId }) => sessionId),
      [`root:${sha256(box.path(root))}:abc`],
    );
  }
  process.env.VIBE_SESSION_LOGGING__SAVE_DIR = '~user';
  const { diagnostics } = await zarvick.discoverSessions();
  assert.match(
    diagnostics.find(({ source }) => source === 'mistral-vibe').error,
    /^VIBE_INVALID_ROOT: relative Vibe roots/,
  );
});
