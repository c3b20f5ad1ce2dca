import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  message,
  METADATA,
  record,
  seed,
  sessionIdOf,
  START,
  switched,
  text,
  writeSession,
} from '../fixtures/kimi.mjs';
import {
  checkPlugin,
  checkRefusals,
  eventRows,
  onlySession,
  prompts,
  provokeSweep,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const KIMI = { source: 'kimi', name: 'Kimi', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 5000,
};

const discover = () => zarvick.discoverSessions({ sources: ['kimi'] });
const user = (second, prompt, origin) => message(second, 'user', prompt, { meta: { origin } });

checkPlugin({
  ...KIMI,
  versionTag: 'kimi_wire_1_5_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'tool_use', '{ "path": "menu.js" }'],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['Read', null, null]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: (box, file) =>
    `sha256:${sha256(fs.readFileSync(file) + fs.readFileSync(path.join(file, '../../../state.json')))}`,
  grow: (box, file) => (box.append(file, JSON.stringify(user(6, 'zebra'))), 'zebra'),
  error: /KIMI_INVALID_RECORD: malformed wire JSONL/,
  partial: 'KIMI_INCOMPLETE_TRANSCRIPT',
});

const wire = (error, ...events) => [{ records: [METADATA, ...events] }, `KIMI_${error}`];
const state = (error, content) => [{ records: [METADATA], state: content }, `KIMI_${error}`];
const calling = (call) => message(1, 'assistant', [], { toolCalls: [call] });

checkRefusals({
  ...KIMI,
  write: (box, { records, ...options }, index) => writeSession(box, `bad-${index}`, records, options),
  cases: [
    state('INVALID_STATE', '{'),
    state('UNSUPPORTED_STATE: requires version2', { version: '2' }),
    state('ID_MISMATCH: state id differs from directory', { id: undefined }),
    [{ records: [' \f'] }, 'KIMI_INVALID_RECORD: empty wire'],
    [{ records: [{ ...METADATA, protocol_version: 1.5 }] }, 'KIMI_UNSUPPORTED_PROTOCOL: requires wire1.5 metadata'],
    [{ records: [record('other', 1), '{'] }, 'KIMI_INVALID_RECORD: malformed wire JSONL'],
    wire('INVALID_RECORD: type missing', record('', 1)),
    wire('INVALID_RECORD: missing millisecond time', { type: 'note', time: 0, created_at: 5 }),
    wire('INVALID_RECORD: invalid native message', message(1, 'system', 'hi')),
    wire('INVALID_RECORD: name missing', calling({ id: 'c', arguments: '{}' })),
    wire('INVALID_RECORD: tool arguments', calling({ id: 'c', name: 'Read', arguments: {} })),
    wire('INVALID_RECORD: branch missing', switched(1, 'b', '', 1)),
    wire('INVALID_BRANCH: base line', switched(1, 'b', 'main', -1)),
    wire('INVALID_BRANCH: duplicate/future branch', switched(1, 'main', 'main', 1)),
    wire('INVALID_BRANCH: duplicate/future branch', switched(1, 'b', 'b', 1)),
    wire('INVALID_BRANCH: duplicate/future branch', switched(1, 'b', 'main', 2)),
    wire(
      'UNSUPPORTED_REWIND: unpaired legacy undo',
      record('context.undo', 1),
      switched(2, 'b', 'main', 2, { legacyUndoLine: '2' }),
    ),
  ],
});

test('messages are numbered with the injected ones, which leave only a marker', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [
    METADATA,
    user(1, 'hook', { kind: 'plugin_command', trigger: 'hook' }),
    user(2, [text('a'), { type: 'image' }, text('b')], { kind: 'skill_activation', trigger: 'user-slash' }),
    message(3, 'assistant', 'On it', {
      meta: { messageId: 'm' },
      toolCalls: ['c1', 'c2'].map((id) => ({ id, name: 'Bash', arguments: '' })),
    }),
    message(4, 'tool', [], { toolCallId: 'c1', meta: { userMessageId: 'u', messageId: 'm' } }),
  ]);
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, message_id, text, tool_use_id, payload_bytes'), [
    ['message:1:text', 'message:1', 'a\nb', null, null],
    ['message:2:text', 'm', 'On it', null, null],
    ['message:2:tool:0', 'm', '', 'c1', null],
    ['message:2:tool:1', 'm', '', 'c2', null],
    ['message:3:text', 'u', '', 'c1', 2],
  ]);
  assert.deepEqual(
    box.column('SELECT marker_uid FROM session_markers ORDER BY id'),
    [0, 1, 2, 3, 4].map((index) => `wire:${index}`),
  );
});

test('each rewind leaves what the last branch and its ancestors have kept', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', [METADATA, user(1, 'A'), '', user(2, 'B')]);
  const steps = [
    [[], ['A', 'B']],
    [
      [switched(3, 'b1', 'main', 2), user(4, 'C')],
      ['A', 'C'],
    ],
    [
      [switched(5, 'b2', 'b1', 0), user(6, 'D')],
      ['A', 'D'],
    ],
    [
      [record('context.undo', 7), switched(8, 'b3', 'b2', 8, { legacyUndoLine: 8 })],
      ['A', 'D'],
    ],
    [
      [record('context.undo', 9), switched(10, 'b4', 'main', 3), user(11, 'E')],
      ['A', 'B', 'E'],
    ],
    [[switched(12, 'b5', 'main', 0)], []],
  ];
  for (const [appended, visible] of steps) {
    box.append(file, jsonl(appended));
    assert.deepEqual(await syncWarnings(box), []);
    assert.deepEqual([eventRows(box, 'text').flat(), prompts(box)], [visible, visible]);
    assert.equal((await onlySession()).firstPrompt, visible[0]);
  }
});

test('the agents of a session are sessions of their own, and follow its state', async (t) => {
  const box = sandbox(t);
  process.env.KIMI_CODE_HOME = box.path('k');
  for (const title of ['Menu', null]) {
    for (const agent of ['main', 'sub'])
      writeSession(box, 's', [METADATA], { agent, root: 'k/sessions', state: { title } });
    await zarvick.sync();
    const expected = ['main', 'sub'].map((agent) => [sessionIdOf('s', agent, 'k/sessions'), title]);
    assert.deepEqual(box.rows('SELECT session_id, title FROM sessions ORDER BY 1'), expected);
  }
});

test('the catalog read of a long log takes its two ends, and prefers the stored row', async (t) => {
  const box = sandbox(t);
  const filler = record('note', 99, { text: 'x'.repeat(200_000) });
  const file = writeSession(box, 's', [METADATA, user(1, 'é'.repeat(5000)), filler, record('note', 7)], {
    state: '{"version":2,"id":"s"}',
  });
  const {
    sessions: [sampled],
    counters,
  } = await discover();
  assert.deepEqual([sampled.firstPrompt, sampled.lastActivityMs], [undefined, START + 7000]);
  assert.deepEqual([counters.filesOpened, counters.bytesRead, counters.recordsInspected], [2, 22 + 65_536 + 65_537, 3]);

  await zarvick.sync();
  box.append(file, `${jsonl(record('note', 200))}{"type":`);
  const {
    sessions: [stored],
  } = await discover();
  assert.deepEqual([stored.firstPrompt, stored.lastActivityMs], ['é'.repeat(4096), START + 99_000]);
});

test('the catalog read refuses what does not fit its windows', async (t) => {
  const box = sandbox(t);
  const long = 'x'.repeat(65_536);
  const cases = [
    [[METADATA], { title: long }, /^KIMI_STATE_TOO_LARGE: discovery state exceeds 64 KiB/],
    [[{ ...METADATA, long }], {}, /^KIMI_INVALID_RECORD: oversized metadata$/],
    [[METADATA, record('note', 1, { long }), ''], {}, /^KIMI_INVALID_RECORD: malformed tail: /],
    [[{ ...METADATA, created_at: 0 }], {}, /^Kimi timestamps$/],
  ];
  const files = cases.map(([records, content], index) => writeSession(box, `s${index}`, records, { state: content }));
  const { diagnostics } = await discover();
  cases.forEach(([, , error], index) =>
    assert.match(diagnostics.find(({ locator }) => locator === files[index]).error, error),
  );
});

test('a plain file among the directories is passed over, but a dangling link fails the listing', async (t) => {
  const box = sandbox(t);
  const agents = path.join(writeSession(box, 's', [METADATA]), '../..');
  box.write(path.join(agents, 'notes'), '');
  assert.equal((await discover()).sessions.length, 1);
  fs.symlinkSync('nowhere', path.join(agents, 'link'));
  const { sessions, diagnostics } = await zarvick.discoverSessions();
  assert.deepEqual([sessions, diagnostics], [[], [{ source: 'kimi', error: 'No such file or directory' }]]);
});

test("a subagent's task, which no user typed, writes nothing and is no first prompt, and ties it to no parent", async (t) => {
  const box = sandbox(t);
  const task = { kind: 'system_trigger', name: 'subagent' };
  const agents = { main: { type: 'main' }, 'agent-0': { type: 'sub', parentAgentId: 'main' } };
  writeSession(box, 's', [METADATA, user(1, 'Price the café menu')], { state: { agents } });
  writeSession(box, 's', [METADATA, user(2, 'Count the exports', task), message(3, 'assistant', 'Two.')], {
    agent: 'agent-0',
    state: { agents },
  });
  await zarvick.sync();
  const sub = sessionIdOf('s', 'agent-0');
  assert.deepEqual(box.rows(`SELECT role, kind, text, control_kind FROM session_events WHERE session_id = '${sub}'`), [
    ['assistant', 'text', 'Two.', null],
  ]);
  assert.deepEqual(prompts(box), ['Price the café menu']);
  for (const read of [zarvick.listSessionCatalog, async () => (await discover()).sessions]) {
    assert.equal((await read()).find(({ sessionId }) => sessionId === sub).firstPrompt, undefined);
  }
  assert.deepEqual(box.rows('SELECT * FROM session_relationships'), []);
});

test('a fork leaves what its logs copied up to their "forked" record to the same agents of its parent, and a log copied whole is no session', async (t) => {
  const box = sandbox(t);
  const agents = { main: { type: 'main' }, 'agent-0': { type: 'sub', parentAgentId: 'main' } };
  const main = [
    METADATA,
    user(1, 'Price the café menu'),
    message(2, 'assistant', [], { toolCalls: [{ id: 'c1', name: 'Read', arguments: '{}' }] }),
    message(3, 'tool', 'tea: 4', { toolCallId: 'c1' }),
  ];
  const sub = [METADATA, user(2, 'Count the exports', { kind: 'system_trigger', name: 'subagent' })];
  const fork = { state: { agents, forkedFrom: 'p' } };
  writeSession(box, 'f', [...main, record('forked', 5), user(6, 'And tea?'), message(7, 'assistant', 'Tea.')], fork);
  // Until its "forked" record is written, the copy of the subagent looks like a session of its own.
  writeSession(box, 'f', sub, { ...fork, agent: 'agent-0' });
  writeSession(box, 'p', main, { state: { agents } });
  writeSession(box, 'p', sub, { state: { agents }, agent: 'agent-0' });
  await zarvick.sync();
  writeSession(box, 'f', [...sub, record('forked', 5)], { ...fork, agent: 'agent-0' });
  provokeSweep(box);
  await zarvick.sync();

  const [parent, child, forked, copy] = [['p'], ['p', 'agent-0'], ['f'], ['f', 'agent-0']].map((id) =>
    sessionIdOf(...id),
  );
  const rowsOf = (query, session) => box.rows(`${query} WHERE session_id = '${session}' ORDER BY id`);
  assert.deepEqual(rowsOf('SELECT role, text FROM session_events', forked), [
    ['user', 'And tea?'],
    ['assistant', 'Tea.'],
  ]);
  assert.deepEqual(rowsOf('SELECT text FROM session_events', copy), []);
  assert.deepEqual(box.rows(`SELECT session_id FROM sessions WHERE session_id = '${copy}'`), []);
  assert.deepEqual(rowsOf('SELECT name FROM tool_calls', forked), []);
  assert.deepEqual(box.rows('SELECT session_id, prompt FROM history ORDER BY timestamp_ms'), [
    [parent, 'Price the café menu'],
    [forked, 'And tea?'],
  ]);
  const catalog = await zarvick.listSessionCatalog();
  assert.equal(catalog.find(({ sessionId }) => sessionId === forked).firstPrompt, 'And tea?');
  assert.deepEqual(catalog.map(({ sessionId }) => sessionId).sort(), [child, forked, parent].sort());
  const edges = box.rows('SELECT parent_session_id, relationship, child_session_id FROM session_relationships');
  assert.deepEqual(edges, [[parent, 'fork', forked]]);
});
