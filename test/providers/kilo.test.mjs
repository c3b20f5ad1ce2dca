import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { addMessages, DATABASE, message, MESSAGES, seed, START, text, tool, writeSession } from '../fixtures/kilo.mjs';
import { checkSessionRefusals, sessionIdOf, storedSessions } from '../support/database.mjs';
import {
  canonical,
  checkPlugin,
  eventRows,
  fingerprintOf,
  prompts,
  provokeSweep,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const KILO = { source: 'kilo', name: 'Kilo', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 3000,
};
const discover = () => zarvick.discoverSessions({ sources: ['kilo'] });

function captured({ second, parts, data }) {
  const [id, timestamp] = [`kilo-seed-m${second}`, START + second * 1000];
  return {
    id,
    role: data.role,
    timestamp,
    data,
    parts: parts.map((part, index) => ({ id: `${id}-p${index}`, timestamp: timestamp + 1, data: part })),
  };
}

checkPlugin({
  ...KILO,
  versionTag: 'kilo_sqlite_7_8_15_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', '{"filePath":"menu.js"}'],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read', null, 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: () =>
    fingerprintOf({
      ...{
        native_id: 'kilo-seed',
        id: sessionIdOf('kilo-seed'),
        namespace: 'default',
        title: 'Menu',
        cwd: '/src/shop',
        parent: null,
      },
      ...{ started: START, latest: START + 3000, invalid_metadata: false, messages: MESSAGES.map(captured) },
    }),
  grow: (box, file) => (addMessages(file, 'kilo-seed', message(5, 'user', [text('zebra')])), 'zebra'),
  corrupt: (box, file) => sqlite(file, 'DROP TABLE part'),
  error: /unsupported Kilo SQLite schema: part lacks required columns/,
});

const saying = (...parts) => [[message(0, 'assistant', parts)]];

checkSessionRefusals({
  ...KILO,
  write: (box, id, [messages, columns]) => writeSession(box, id, messages, columns),
  cases: [
    [[[], { title: 'x'.repeat(16_385) }], 'oversized Kilo session metadata'],
    [[[message(0, undefined, [])]], 'Kilo message role missing'],
    [[[message(0, 'system', [])]], 'unsupported Kilo message role system'],
    [[[message(-2e9, 'user', [])]], 'invalid Kilo message identity/timestamp'],
    [saying(text('x'.repeat(1 << 20))), 'oversized Kilo part data'],
    [saying('{'), 'malformed Kilo part data'],
    [saying({}), 'Kilo part type missing'],
    [saying({ type: 'reasoning' }), 'Kilo text part missing text'],
    [saying(tool({}, { callID: 'x'.repeat(1025), tool: 'x'.repeat(257) })), 'Kilo tool callID exceeds bound'],
    [saying(tool({})), 'Kilo tool status missing'],
    [saying(tool({ status: 'late' })), 'unsupported Kilo tool status late'],
  ],
});

test('only true or 1 marks a summary in the catalog read, which no other value fails', async (t) => {
  const box = sandbox(t);
  const cases = [
    [true, 'next'],
    [1, 'next'],
    [{ diffs: [] }, 'a\nb'],
    [[1], 'a\nb'],
    ['1', 'a\nb'],
    [1.5, 'a\nb'],
    [2, 'a\nb'],
  ];
  cases.forEach(([summary], index) => {
    const parts = [text('a'), text('x', { synthetic: true }), text('y', { ignored: true }), text('b')];
    writeSession(box, `s${index}`, [message(0, 'user', parts, { summary }), message(1, 'user', [text('next')])]);
  });
  const { sessions, diagnostics } = await discover();
  assert.deepEqual(diagnostics, []);
  assert.deepEqual(
    sessions.map(({ firstPrompt }) => firstPrompt),
    cases.map(([, prompt]) => prompt),
  );
});

test('the catalog read stops at 512 characters, and gives up after 256 parts', async (t) => {
  const box = sandbox(t);
  const summary = (parts) => [message(0, 'user', Array(parts).fill(text('x')), { summary: true })];
  writeSession(box, 'a', [message(0, 'user', [text('é'.repeat(511)), text('more'), '{'])]);
  writeSession(box, 'b', summary(256));
  writeSession(box, 'c', summary(257));
  const { sessions, diagnostics, counters } = await discover();
  assert.deepEqual(
    sessions.map(({ firstPrompt }) => firstPrompt),
    [`${'é'.repeat(511)}\n`, undefined],
  );
  assert.deepEqual(
    diagnostics.map(({ error }) => error),
    ['Kilo shallow prompt exceeds bounded scan budget'],
  );
  assert.deepEqual([counters.filesOpened, counters.providerQueries, counters.recordsInspected], [3, 6, 3]);
});

test('a tool part is followed through its states', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', ...saying(tool({})));
  for (const [status, results, flag] of [
    ['error', [['null', 'errored', 'tool_status']], 1],
    ['running', [], null],
    ['completed', [['null', 'completed', null]], 0],
  ]) {
    sqlite(file, `UPDATE part SET data = json_set(data, '$.state.status', '${status}')`);
    await zarvick.sync();
    assert.deepEqual(eventRows(box, 'text, result_status, error_signal').slice(1), results);
    assert.deepEqual(box.column('SELECT is_error FROM tool_calls'), [flag]);
  }
});

test('large texts, arguments and results are projected, and a projected prompt stays in the history', async (t) => {
  const box = sandbox(t);
  const [half, output] = ['\u0001'.repeat(30_000), 'r'.repeat(524_287)];
  const input = { content: 'i'.repeat(262_144) };
  writeSession(box, 's', [
    message(0, 'user', [text(half), text(half)]),
    message(1, 'assistant', [text('t'.repeat(262_142)), tool({ status: 'completed', input, output })]),
  ]);
  await zarvick.sync();
  const projected = (whole, noun, descriptor) =>
    `${whole.slice(0, 32_768)}\n\n[Native Kilo ${noun} projection]\n${canonical({ ...descriptor, truncated: true })}`;
  const [joined, json] = [`${half}\n${half}`, canonical(input)];
  assert.deepEqual(prompts(box), [
    projected(joined, 'text', {
      input_basis: 'normalized_parts',
      input_bytes: 60_001,
      input_sha256: sha256(joined),
      projection: 'kilo-text-v1',
    }),
  ]);
  assert.deepEqual(eventRows(box, 'text').flat().slice(2), [
    't'.repeat(262_142),
    canonical({
      native_payload_bytes: json.length,
      native_payload_hash: sha256(json),
      preview: json.slice(0, 8192),
      projection: 'kilo-tool-arguments-v1',
      truncated: true,
    }),
    projected(output, 'result', {
      native_payload_bytes: 524_287,
      native_payload_hash: sha256(output).slice(0, 16),
      projection: 'kilo-tool-result-v1',
    }),
  ]);
});

test('a deleted session is withdrawn, and those of a deleted database once its sidecars are gone too', async (t) => {
  const box = sandbox(t);
  process.env.KILO_DB = 'other.db';
  const [file] = ['a', 'b'].map((id) =>
    writeSession(box, id, [message(0, 'user', [text('one'), text('two')])], { database: '.local/share/kilo/other.db' }),
  );
  const [a, b] = ['a', 'b'].map((id) => sessionIdOf(id, `root:${sha256(file)}`));
  await zarvick.sync();
  sqlite(file, "DELETE FROM session WHERE id = 'a'");
  await assert.rejects(
    zarvick.hydrateSession({ source: 'kilo', sessionId: a }),
    coded('SESSION_SOURCE_MISMATCH', /Kilo session not in this database/),
  );
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT session_id, prompt FROM history'), [[b, 'one\ntwo']]);

  fs.renameSync(file, `${file}-wal`);
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), [b]);
  box.remove(`${file}-wal`);
  provokeSweep(box);
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), []);
});

test('a database directory that goes and comes back empty withdraws the sessions', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.sync();
  // While the directory is gone, nothing can tell whether the database is: its sessions stay.
  box.remove(path.dirname(DATABASE));
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), [id]);
  fs.mkdirSync(box.path(path.dirname(DATABASE)));
  await zarvick.sync();
  assert.deepEqual(storedSessions(box), []);
});

test('roots and sidecars that cannot be trusted are reported', async (t) => {
  const cases = [
    [() => (process.env.KILO_DB = ':memory:'), 'KILO_DB=:memory: has no passive history database'],
    [(box) => (process.env.KILO_DB = box.home), 'Kilo configured database root unreadable'],
    [
      (box) => fs.symlinkSync(box.write('elsewhere', ''), box.path(`${DATABASE}-wal`)),
      'Kilo SQLite sidecar escapes configured database directory',
    ],
    [(box) => writeSession(box, 'untitled', [], { title: null }), 'Invalid column type'],
  ];
  for (const [spoil, error] of cases) {
    const box = sandbox(t);
    seed(box);
    spoil(box);
    assert.ok(
      (await syncWarnings(box)).some((line) => line.includes(error)),
      error,
    );
    assert.deepEqual(storedSessions(box), []);
  }
});

test("the prompts that a fork copied stay its parent's, whatever is read first", async (t) => {
  const orders = {
    'one sync': async (box) => (writeParent(box), writeFork(box), zarvick.sync()),
    'the fork synced first': async (box) => (writeFork(box), await zarvick.sync(), writeParent(box), zarvick.sync()),
    'the fork hydrated first': async (box) => {
      writeFork(box);
      writeParent(box);
      await discover();
      await zarvick.hydrateSession({ source: 'kilo', sessionId: sessionIdOf('fork') });
      return zarvick.sync();
    },
  };
  // The fork's copies keep the parent's times; only the title marks it.
  const writeParent = (box) => writeSession(box, 'main', MESSAGES);
  const writeFork = (box) =>
    writeSession(box, 'fork', [...MESSAGES, message(5, 'user', [text('And tea?')])], {
      title: 'Menu (fork #1)',
      time_created: START + 4000,
    });
  for (const [order, run] of Object.entries(orders)) {
    const box = sandbox(t);
    await run(box);
    const history = [
      [sessionIdOf('main'), 'Price the café menu'],
      [sessionIdOf('fork'), 'And tea?'],
    ];
    assert.deepEqual(box.rows('SELECT session_id, prompt FROM history ORDER BY timestamp_ms'), history, order);
  }
});
