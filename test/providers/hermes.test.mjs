import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import { addMessages, DATABASE, message, MESSAGES, READ_CALL, seed, START, writeSession } from '../fixtures/hermes.mjs';
import { hex, holdOpen, sessionIdOf, storedSessions } from '../support/database.mjs';
import {
  canonical,
  checkPlugin,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { insert, sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

const START_MS = START * 1000;
const CATALOG = {
  cwd: '/src/shop',
  gitBranch: 'main',
  title: 'Menu',
  models: ['model-a'],
  firstPrompt: 'Price the café menu',
  firstActivityMs: START_MS,
  lastActivityMs: START_MS + 4000,
};
const nulls = (names) => Object.fromEntries(names.split(' ').map((name) => [name, null]));
const captured = (row, index) => ({
  ...nulls('tool_call_id tool_calls tool_name reasoning reasoning_content finish_reason display_kind'),
  ...{ compressed: false, active: true, compacted: false, observed: false },
  ...row,
  id: index + 1,
  timestamp: START_MS + [0, 1987, 2000, 3000, 4000][index],
});

checkPlugin({
  source: 'hermes',
  name: '  [hermes]',
  seed,
  versionTag: 'hermes_schema31_v4',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read_file', null, null]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: () =>
    fingerprintOf({
      ...nulls('parent end_reason ended'),
      ...{
        native_id: 'hermes-seed',
        id: sessionIdOf('hermes-seed'),
        profile: 'default',
        title: 'Menu',
        model: 'model-a',
      },
      ...{
        cwd: '/src/shop',
        git_branch: 'main',
        started: START_MS,
        latest: START_MS + 4000,
        messages: MESSAGES.map(captured),
      },
    }),
  grow: (box, file) => (addMessages(file, 'hermes-seed', message(5, 'user', 'zebra')), 'zebra'),
  corrupt: (box, file) => sqlite(file, 'UPDATE schema_version SET version = 30'),
  error: /unsupported Hermes schema 30; supported: 31/,
});

test('a tool call on a tool message is stored with the role of a result', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [message(0, 'tool', 'done', { tool_call_id: 'c', tool_calls: [READ_CALL] })]);
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(eventRows(box, 'event_uid, role, kind, tool_use_id, call_index, result_status, cwd'), [
    ['1:tool_result', 'tool_result', 'tool_result', 'c', 0, 'unknown', '/src/shop'],
    ['1:tool:0', 'tool_result', 'tool_use', 'call-1', null, null, null],
  ]);
  assert.deepEqual(box.column('SELECT args_json FROM tool_calls'), [READ_CALL.function.arguments]);
});

test('hidden user messages are no prompts, and marker payloads are not cut', async (t) => {
  const box = sandbox(t);
  const hidden = [
    { _compressed_summary: 1 },
    { observed: 1 },
    { active: 0 },
    { display_kind: 'hidden' },
    { display_kind: 'async_delegation_complete' },
  ];
  const long = 'é'.repeat(600);
  writeSession(box, 's', [
    ...hidden.map((flags) => message(0, 'user', 'unseen', flags)),
    message(1, 'user', long, { active: 0, compacted: 1, display_kind: 'Hidden' }),
    message(2, 'system', long),
  ]);
  for (const read of [zarvick.discoverSessions, zarvick.sync]) {
    await read();
    assert.equal((await onlySession()).firstPrompt, 'é'.repeat(512));
  }
  assert.deepEqual(eventRows(box, 'control_kind').flat(), [...hidden.map(() => 'synthetic'), null]);
  assert.deepEqual(box.rows('SELECT prompt, prompt_hash FROM history'), [[long, null]]);
  assert.deepEqual(box.column("SELECT payload_json FROM session_markers WHERE marker_uid = 'system:7'"), [
    canonical({ content: long }),
  ]);
});

test('one bad session rolls its database back and ends the sweep; earlier databases stay', async (t) => {
  const cases = [
    [message(0, 'developer', 'x'), 'unsupported Hermes message role developer'],
    [message(0, 'user', 'x', { id: 0 }), 'invalid Hermes message row ID'],
    [message(0, 'user', 'x', { timestamp: -0.5 }), 'invalid Hermes timestamp'],
    [message(0, 'user', Buffer.from('x')), 'Invalid column type'],
    [message(0, 'assistant', 'x', { tool_calls: '[' }), 'malformed Hermes tool_calls'],
    [message(0, 'assistant', 'x', { tool_calls: {} }), 'Hermes tool_calls must be an array'],
    [message(0, 'assistant', 'x', { tool_calls: [{ ...READ_CALL, id: ' ' }] }), 'Hermes tool call missing id'],
    [
      message(0, 'assistant', 'x', { tool_calls: [{ id: 'c', function: { name: 'f', arguments: {} } }] }),
      'Hermes tool arguments must be a string',
    ],
  ];
  for (const [bad, error] of cases) {
    const box = sandbox(t);
    writeSession(box, 'early', [message(0, 'user', 'kept')], { database: '.hermes/profiles/work/state.db' });
    writeSession(box, 'good', [message(9, 'user', 'rolled back')]);
    writeSession(box, 'bad', [bad]);
    const warnings = await syncWarnings(box);
    assert.ok(
      warnings.some((line) => line.startsWith('  [hermes] ') && line.includes(error)),
      `${error}: ${warnings}`,
    );
    assert.deepEqual(prompts(box), ['kept']);
  }
});

test('a session is named by its profile, or by the digest of its directory under HERMES_HOME', async (t) => {
  const box = sandbox(t);
  const ids = async () =>
    (await zarvick.discoverSessions({ sources: ['hermes'] })).sessions.map(({ sessionId }) => sessionId).sort();
  for (const database of ['.hermes-dev/state.db', '.hermes-dev/profiles/work/state.db', 'a/b$UNSET/${/state.db'])
    writeSession(box, 'ab', [], { database });
  process.env.HERMES_DATA_DIR_SUFFIX = '-dev';
  assert.deepEqual(await ids(), ['default:6162', `profile:${hex('work')}:6162`]);
  Object.assign(process.env, { HERMES_HOME: ' ~/$ONE/${TWO}$UNSET/${ ', ONE: 'a', TWO: 'b' });
  assert.deepEqual(await ids(), [`root:${sha256(box.path('a/b$UNSET/${'))}:6162`]);
});

test('edits are followed, a shared prompt moves on, and only a proven removal retires', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 'a', [message(0, 'user', 'shared'), message(9, 'assistant', 'gone')], {
    title: 'A',
    git_branch: 'main',
  });
  writeSession(box, 'b', [message(0, 'user', 'shared')], { cwd: '/src/b' });
  writeSession(box, 'c', [], { database: '.hermes/profiles/old/state.db' });
  await zarvick.sync();

  sqlite(
    file,
    "DELETE FROM messages WHERE content = 'gone'; UPDATE sessions SET title = NULL, cwd = NULL, git_branch = NULL WHERE id = 'a'",
  );
  await zarvick.sync();
  const columns = 'title, cwd, git_branch, last_assistant_text, project_key, models_json';
  assert.deepEqual(box.rows(`SELECT ${columns} FROM sessions WHERE session_id = 'default:61'`), [
    [null, null, null, null, null, '[]'],
  ]);

  sqlite(file, "DELETE FROM sessions WHERE id = 'a'");
  box.remove('.hermes/profiles/old');
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(storedSessions(box), ['default:62']);
  assert.deepEqual(box.rows('SELECT session_id, project FROM history'), [['default:62', '/src/b']]);

  box.remove('.hermes');
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), ['default:62']);
});

test('a database that is being written is read as last committed, and left as it is', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', []);
  const say = (content) => insert('messages', { session_id: 's', ...message(1, 'user', content) });
  await holdOpen(t, file, `PRAGMA journal_mode = WAL; ${say('in the log')} BEGIN; ${say('uncommitted')}`);
  const bytes = () => [file, `${file}-wal`].map((name) => sha256(fs.readFileSync(name)));
  const before = bytes();
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['in the log']);
  assert.deepEqual(bytes(), before);
});

test('a sidecar that leads out of the root keeps its database from being opened', async (t) => {
  const box = sandbox(t);
  seed(box);
  fs.symlinkSync(box.write('elsewhere', ''), box.path(`${DATABASE}-shm`));
  assert.match((await syncWarnings(box)).join('\n'), /does not belong to the hermes provider root/);
  assert.deepEqual(prompts(box), []);
});

test('a row that cannot be read is reported ahead of one that cannot be stored', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'newer', [message(9, 'developer', 'x')]);
  writeSession(box, 'older', [message(0, 'user', 'x', { timestamp: -1 })]);
  assert.match((await syncWarnings(box)).join('\n'), /invalid Hermes timestamp/);
});

test('a retired session keeps what remote evidence also holds, and its row as it was', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', [message(0, 'user', 'shared'), message(1, 'assistant', 'local')]);
  await zarvick.sync();
  box.sql("UPDATE session_events SET location = 'both' WHERE text = 'shared'");
  sqlite(file, "UPDATE messages SET content = 'changed' WHERE id = 1");
  assert.match((await syncWarnings(box)).join('\n'), /HERMES_SHARED_EVIDENCE_CONFLICT: .* session_events 1:text;/);
  sqlite(file, 'DELETE FROM sessions');
  await syncWarnings(box);
  assert.deepEqual([eventRows(box, 'text, location'), prompts(box)], [[['shared', 'remote']], ['shared']]);
  assert.deepEqual(box.rows('SELECT raw_path, last_assistant_text FROM sessions'), [[file, 'local']]);
});

test('too many profiles or sessions are refused', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', []);
  const errors = async (options) =>
    (await zarvick.discoverSessions({ sources: ['hermes', 'goose'], ...options })).diagnostics.map(
      ({ error }) => error,
    );
  for (let index = 0; index < 1024; index++) box.write(`.hermes/profiles/${index}`, '');
  assert.deepEqual(await errors(), []);
  box.write('.hermes/profiles/more', '');
  assert.deepEqual(await errors(), ['Hermes profile enumeration exceeds 1024 entries']);
  box.remove('.hermes/profiles');

  sqlite(file, 'INSERT INTO sessions (id, started_at) SELECT value, 0 FROM generate_series(1, 100000)');
  assert.deepEqual(await errors({ limit: 1 }), []);
  assert.deepEqual(await errors(), ['Hermes discovery exceeds safety limit']);
  assert.match((await syncWarnings(box)).join('\n'), /Hermes session capture exceeds safety limit/);
});
