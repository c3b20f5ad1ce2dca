import assert from 'node:assert/strict';
import test from 'node:test';

import { ROOT, seed, slot, writeSession } from '../fixtures/omp.mjs';
import {
  at,
  conversation,
  CONVERSATION_ROWS,
  FORK_ROWS,
  forkRows,
  forkTurn,
  header,
  message,
  START,
  text,
} from '../fixtures/pi.mjs';
import {
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  fingerprintOf,
  onlySession,
  readRecords,
  syncWarnings,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { assertContent, contentOf } from '../support/soundness.mjs';
import { adoptStoreRows, changeState } from '../support/upgrade.mjs';
import { zarvick } from '../support/zarvick.mjs';

const OMP = { source: 'omp', name: 'OMP', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Café menu',
  firstPrompt: 'Price the café menu',
  lastActivityMs: START + 6000,
};

checkPlugin({
  ...OMP,
  versionTag: 'omp_v3_3',
  ...CONVERSATION_ROWS,
  session: { ...CATALOG, lastAssistantText: 'There is no menu.' },
  shallow: CATALOG,
  usage: { inputTokens: 30, outputTokens: 12 },
  fingerprint(box, file) {
    const [, first, ...entries] = readRecords(file);
    return fingerprintOf({ entries: [{ ...first, title: 'Café menu', titleSource: 'auto' }, ...entries], tail: [] });
  },
  grow: (box, file) => (box.append(file, jsonl(message(8, 'user', 'zebra'))), 'zebra'),
  error: /OMP_INVALID_RECORD: first line/,
  partial: 'OMP_PARTIAL_TAIL',
});

checkRefusals({
  ...OMP,
  write: (box, records, index) => writeSession(box, `bad-${index}`, records),
  cases: [
    [[], 'OMP_INCOMPLETE_HEADER: no terminated header within read limit'],
    [[header('x')], 'OMP_AMBIGUOUS_LEGACY: title slot required to distinguish OMP from Pi'],
    [[header('x', { cwd: undefined })], 'OMP_INVALID_RECORD: missing/invalid cwd'],
    [[slot('', {}, 256), header('x')], 'OMP_INVALID_TITLE_SLOT: expected 256-byte title slot'],
    [[slot('', { v: 2 }), header('x')], 'OMP_INVALID_TITLE_SLOT'],
    [[slot(null)], 'OMP_INCOMPLETE_HEADER'],
    [[slot(null), header('x')], 'OMP_INVALID_TITLE_SLOT'],
    [[slot('', { source: null }), header('x')], 'OMP_INVALID_TITLE_SLOT: source'],
    [[slot(''), header('x', { version: 2 })], 'OMP_UNSUPPORTED_SCHEMA: expected OMP session version 3'],
    [[slot(''), header('x'), message(1, 'user', 5)], 'OMP_INVALID_RECORD: message content'],
  ],
});

test('the slot alone decides the title, and an empty one clears it', async (t) => {
  const box = sandbox(t);
  for (const [title, stored] of [
    ['One', 'One'],
    ['', undefined],
  ]) {
    writeSession(box, 's', slot(title), header('s', { title: 'stale' }));
    await zarvick.sync();
    assert.equal((await onlySession()).title, stored);
  }
});

test('other roles may hold anything, and the attachments of a result become markers', async (t) => {
  const box = sandbox(t);
  const result = message(2, 'toolResult', [text('ok'), { type: 'image' }], { toolCallId: 'c', isError: false });
  writeSession(box, 's', slot(''), header('s'), message(1, 'system', 5), result);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT marker_uid, kind, subkind FROM session_markers ORDER BY id'), [
    ['header', 'session', null],
    ['e1', 'message', null],
    ['e2:1', 'unknown', 'image'],
  ]);
});

test('the environment and the profile choose the root', async (t) => {
  const WORK = '.omp/profiles/work/agent';
  const DIRECTORIES = ['.omp/agent', WORK, 'conf/agent', 'agent', 'data/omp', 'data/omp/profiles/work'];
  const box = sandbox(t);
  const files = DIRECTORIES.map((name, index) =>
    box.write(`${name}/sessions/s.jsonl`, jsonl(slot(''), header(`s${index}`))),
  );
  for (const [env, directory] of [
    [{ OMP_PROFILE: ' default ' }, '.omp/agent'],
    [{ OMP_PROFILE: '', PI_PROFILE: 'work' }, '.omp/agent'],
    [{ PI_PROFILE: 'work', PI_CODING_AGENT_DIR: '~/agent' }, WORK],
    [{ PI_CONFIG_DIR: 'conf' }, 'conf/agent'],
    [{ PI_CODING_AGENT_DIR: '~/agent', XDG_DATA_HOME: box.path('data') }, 'agent'],
    [{ OMP_PROFILE: 'default', PI_PROFILE: 'work', PI_CODING_AGENT_DIR: `~/${WORK}/` }, '.omp/agent'],
    [{ XDG_DATA_HOME: box.path('data') }, 'data/omp'],
    [{ XDG_DATA_HOME: box.path('data'), OMP_PROFILE: 'work' }, 'data/omp/profiles/work'],
    [{ XDG_DATA_HOME: box.path('nothing') }, '.omp/agent'],
    [{ OMP_PROFILE: '../x', PI_CODING_AGENT_SESSION_DIR: '~/agent/sessions' }, 'agent'],
  ]) {
    box.enter();
    Object.assign(process.env, env);
    assert.deepEqual(await discoveredPaths('omp'), [files[DIRECTORIES.indexOf(directory)]], JSON.stringify(env));
  }
});

test('an unsafe profile fails this source alone', async (t) => {
  const box = sandbox(t);
  box.write(`${ROOT}/s.jsonl`, jsonl(slot(''), header('s')));
  for (const profile of ['Work', '../x', '-x', 'x.', 'con.d', 'lpt1', 'x'.repeat(65)]) {
    process.env.OMP_PROFILE = profile;
    const { sessions, diagnostics } = await zarvick.discoverSessions();
    assert.deepEqual(sessions, []);
    assert.deepEqual(
      diagnostics.map(({ source, error }) => [source, error]),
      [['omp', 'OMP_INVALID_PROFILE: use 1-64 lowercase safe filename characters, excluding reserved device names']],
    );
  }
});

test("a subagent names its parent by its file and is no fork, and a fork's copy of a subagent is the parent's", async (t) => {
  const box = sandbox(t);
  const [main, fork] = ['2026-01-05T09-00-00-000Z_main', '2026-01-05T09-00-09-000Z_fork'];
  const subagent = [
    slot(''),
    header('sub', { parentSession: `/elsewhere/${main}.jsonl` }),
    message(1, 'user', 'Count'),
  ];
  writeSession(box, main, slot(''), header('main'), conversation());
  const original = writeSession(box, `${main}/Auditor`, ...subagent);
  writeSession(
    box,
    fork,
    slot(''),
    header('fork', { timestamp: at(10), parentSession: 'main' }),
    conversation(),
    forkTurn(),
  );
  writeSession(box, `${fork}/Auditor`, ...subagent);
  const helper = header('helper', { timestamp: at(11), parentSession: `/elsewhere/${fork}.jsonl` });
  writeSession(box, `${fork}/Helper`, slot(''), helper, message(12, 'user', 'Check'));
  for (let sync = 0; sync < 2; sync += 1) assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(box.rows("SELECT session_id, raw_path FROM sessions WHERE session_id = 'sub'"), [['sub', original]]);
  const { edges, firstPrompts, ...rows } = await forkRows(box, 'omp');
  const { edges: forkEdges, firstPrompts: forkPrompts, ...forkOwn } = FORK_ROWS;
  assert.deepEqual(rows, forkOwn);
  assert.deepEqual(firstPrompts, [...forkPrompts, ['helper', 'Check'], ['sub', 'Count']].sort());
  assert.deepEqual(edges, forkEdges);
});

test("the task that an agent hands its subagent is the subagent's prompt and first prompt", async (t) => {
  const box = sandbox(t);
  const main = '2026-01-05T09-00-00-000Z_main';
  writeSession(box, main, slot(''), header('main'), message(1, 'user', [text('Audit')], { attribution: 'user' }));
  // As the client writes it: a user message attributed to the agent, the client's wrapper before the parent's words.
  const task = `Complete assignment thoroughly:\n\n${'Zürich '.repeat(600)}`;
  const subagent = header('sub', { timestamp: at(2), parentSession: `/elsewhere/${main}.jsonl` });
  const entries = [message(2, 'user', [text(task)], { attribution: 'agent' }), message(3, 'assistant', [text('Two.')])];
  writeSession(box, `${main}/Auditor`, slot(''), subagent, ...entries);
  await zarvick.sync();
  assert.deepEqual(box.rows("SELECT role, text, control_kind FROM session_events WHERE session_id = 'sub'"), [
    ['user', task, null],
    ['assistant', 'Two.', null],
  ]);
  assert.deepEqual(box.rows('SELECT session_id, prompt FROM history ORDER BY session_id'), [
    ['main', 'Audit'],
    ['sub', task],
  ]);
  const catalog = await zarvick.listSessionCatalog();
  assert.deepEqual(catalog.map(({ sessionId, firstPrompt }) => [sessionId, firstPrompt]).sort(), [
    ['main', 'Audit'],
    ['sub', [...task].slice(0, 4096).join('')],
  ]);

  // The version before held the task as a synthetic message without its prompt, and had read every session again.
  const cold = contentOf(box.dbPath);
  box.sql(`UPDATE session_events SET control_kind = 'synthetic' WHERE session_id = 'sub' AND role = 'user';
           DELETE FROM history WHERE session_id = 'sub';`);
  adoptStoreRows(box);
  changeState(box, (state) => {
    state.plugin_sessions_reread.omp = 1;
  });
  await zarvick.sync();
  assertContent(box.dbPath, cold);
});
