import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { actor, lines, seed, sessionIdOf, START, WORKSPACE, writeJournal } from '../fixtures/vtcode.mjs';
import {
  assertSweepChangesNothing,
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  pick,
  prompts,
  readRecords,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { insert } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

const source = 'vtcode';
const VTCODE = { source, name: 'VT Code', seed };
const CATALOG = { firstPrompt: 'Price the café menu', firstActivityMs: START, lastActivityMs: START + 3000 };

checkPlugin({
  ...VTCODE,
  versionTag: 'vtcode_0_18_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'tool_use', '{"path":"menu.js"}'],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read_file', null, 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  usage: { inputTokens: 5, cacheReadTokens: 4, cacheWriteTokens: 1, outputTokens: 3 },
  fingerprint: (box, file) =>
    fingerprintOf({
      sid: sessionIdOf(box, 'vt-seed'),
      native: 'vt-seed',
      rows: readRecords(file).map(({ event }) => event),
      partial: false,
    }),
  grow: (box, file) => (box.append(file, lines(actor('vt-seed').turn('t2', 5, 'zebra'))), 'zebra'),
  error: /VTCODE_INVALID_RECORD: malformed canonical JSONL/,
  partial: 'VTCODE_PARTIAL_TAIL',
  remove: (box, file) => box.remove(path.dirname(file)),
});

const { turn, item } = actor('s');
const call = (id, extra) => item('tool_invocation', id, 1, { tool_name: 'shell', ...extra });
const invalid = (detail, ...events) => [events, `VTCODE_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...VTCODE,
  write: (box, events, index) =>
    writeJournal(box, `bad-${index}`, JSON.parse(JSON.stringify(events).replaceAll('"s"', `"bad-${index}"`))),
  cases: [
    invalid('empty canonical journal', ' '),
    invalid('type missing', { type: '' }),
    invalid('invalid timestamp', { type: 'note', completed_at: 'soon' }),
    invalid('turn_id missing', turn('', 0, 'hi')),
    invalid('goal missing', turn('t1', 0, null)),
    invalid('text missing', item('agent_message', 'i', 0)),
    invalid('tool_name missing', call('i', { tool_name: '' })),
    invalid('call_id missing', item('tool_output', 'i', 0)),
    invalid('duplicate tool invocation item id', call('i'), call('i')),
    [['{"schema_version":"0.18.1"}'], 'VTCODE_UNSUPPORTED_SCHEMA: requires event schema 0.18.0'],
    [[{ type: 'thread.compact_boundary' }], 'VTCODE_ID_MISMATCH: journal thread differs from session directory'],
    [
      [{ type: 'thread.completed', thread_id: 's', session_id: 'x' }],
      'VTCODE_ID_MISMATCH: terminal session differs from directory',
    ],
  ],
});

test("what is not the session's own turn or item is a marker, and takes no usage", async (t) => {
  const box = sandbox(t);
  const closing = (output_tokens) => ({ type: 'turn.failed', usage: { output_tokens } });
  const said = (id, turnId) => item('agent_message', id, 1, { text: id }, turnId);
  writeJournal(
    box,
    's',
    '',
    turn('t1', 0, 'go on', 'agent'),
    said('a'),
    said('b'),
    actor('child').item('agent_message', 'c', 1),
    closing(1),
  );
  box.append(
    `${WORKSPACE}/.vtcode/sessions/s/events.jsonl`,
    lines(turn('t2', 2, 'hi'), said('d', 't1'), item('reasoning', 'e', 3), closing(2)),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, token_json'), [
    ['a:0', null],
    ['b:0', '{"output_tokens":1}'],
    ['d:0', null],
    ['t2:0', null],
  ]);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, subkind, message_id FROM session_markers ORDER BY id'), [
    ['line:0', 'turn.started', null, 't1'],
    ['line:3', 'unknown', 'item.completed', 'c'],
    ['line:4', 'turn.failed', null, null],
    ['line:7', 'unknown', 'item.completed', 'e'],
    ['line:8', 'turn.failed', null, null],
  ]);
  assert.deepEqual(box.column('SELECT cwd FROM sessions UNION SELECT project FROM history'), [box.path(WORKSPACE)]);
});

test('an output finds its call through the invocation, wherever that stands', async (t) => {
  const box = sandbox(t);
  const output = (id, extra) => item('tool_output', id, 2, extra);
  const calls = [
    call('i1', { tool_call_id: 'c1' }),
    call('i2', { status: 'failed' }),
    call('i3', { status: 'in_progress' }),
  ];
  writeJournal(
    box,
    's',
    output('o0', { call_id: 'i1' }),
    calls,
    output('o1', { call_id: 'i1', status: 'failed' }),
    output('o2', { call_id: 'lost' }),
  );
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT tool_use_id, args_json, is_error FROM tool_calls ORDER BY id'), [
    ['c1', 'null', 1],
    ['i2', 'null', 1],
    ['i3', 'null', null],
  ]);
  assert.deepEqual(eventRows(box, 'tool_use_id, text, result_status, error_signal').slice(3), [
    ['c1', '', 'completed', null],
    ['c1', '', 'errored', 'status_failed'],
    ['lost', '', 'completed', null],
  ]);
});

test('an unfinished journal is written only while the session has no events', async (t) => {
  const box = sandbox(t);
  const unfinished = (...events) => fs.truncateSync(writeJournal(box, 's', events), lines(events).length - 1);
  const begun = [turn('t1', 0, 'hi'), item('agent_message', 'a', 1, { text: 'hello' })];
  for (const more of [[turn('t2', 2, 'unread')], [turn('t2', 2, 'deferred'), turn('t3', 3, 'unread')]]) {
    unfinished(...begun, ...more);
    await zarvick.sync();
    assert.deepEqual([prompts(box), (await onlySession()).lastAssistantText], [['hi'], 'hello']);
  }
});

async function rewritten(box, ...events) {
  writeJournal(box, 'vt-seed', events);
  await zarvick.hydrateSession({ source, sessionId: sessionIdOf(box, 'vt-seed') });
  const columns = { firstActivityMs: 0, lastActivityMs: 0, firstPrompt: 0, lastAssistantText: 0, discoveryState: 0 };
  return Object.values(pick(await onlySession(), columns));
}

test('a journal without times leaves a session without activity or texts', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  assert.deepEqual(await rewritten(box, { type: 'note' }), [undefined, undefined, undefined, undefined, 'full']);
  await zarvick.sync();
  await assertSweepChangesNothing(box);
});

test('a rewrite keeps the activity and the texts that only remote evidence knows', async (t) => {
  const box = sandbox(t);
  const session_id = seed(box);
  await zarvick.sync();
  const remote = (connector_id, last_assistant_text) => ({
    source,
    session_id,
    location: 'remote',
    connector_id,
    connector_instance: 'default',
    last_assistant_text,
    access_state: 'available',
    updated_ms: 1,
  });
  box.sql(
    `UPDATE sessions SET first_activity_ms = 1000; ${insert('session_observations', remote('legacy-unknown', 'old'), remote('web', 'remote'))}`,
  );
  assert.deepEqual(await rewritten(box, actor('vt-seed').turn('t1', 1, 'é'.repeat(5000))), [
    1000,
    START + 1000,
    'é'.repeat(4096),
    'remote',
    'full',
  ]);
});

test('the catalog read sees the two ends of a journal, and reports a directory without one', async (t) => {
  const box = sandbox(t);
  const filler = item('reasoning', 'r', 99, { text: 'x'.repeat(300_000) });
  writeJournal(box, 's', item('reasoning', 'q', 1), filler, turn('t1', 7, 'too late for a first prompt'));
  const long = writeJournal(box, 'long', filler);
  const empty = writeJournal(box, 'none');
  box.remove(empty);
  const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: [source] });
  const expected = {
    cwd: box.path(WORKSPACE),
    firstPrompt: undefined,
    firstActivityMs: START + 1000,
    lastActivityMs: START + 7000,
  };
  assert.deepEqual(
    sessions.map((session) => pick(session, expected)),
    [expected],
  );
  assert.deepEqual(diagnostics, [
    { source, locator: long, error: 'VTCODE_SHALLOW_BOUND: no complete event in first 64 KiB' },
    {
      source,
      locator: empty,
      error: `VTCODE_MISSING_JOURNAL: session directory ${path.dirname(empty)} has no events.jsonl`,
    },
  ]);
});

test('only declared workspaces are read, each once and by its real path', async (t) => {
  const box = sandbox(t);
  const file = writeJournal(box, 's', turn('t1', 0, 'hi'));
  box.write('.vtcode/sessions/s/events.jsonl', lines(turn('t1', 0, 'undeclared')));
  fs.symlinkSync(box.path(WORKSPACE), box.path('link'));
  fs.symlinkSync('s', path.join(file, '../../linked'));
  process.env.TOVANIHISTORY_VTCODE_WORKSPACES = `:${box.path('link')}::${path.relative(process.cwd(), box.home)}/no/../${WORKSPACE}`;
  assert.deepEqual(await discoveredPaths(source), [file]);
  delete process.env.TOVANIHISTORY_VTCODE_WORKSPACES;
  assert.deepEqual(await discoveredPaths(source), []);
});

test('usage is refused when its counters are no counts, or the cached tokens exceed the input', async (t) => {
  const box = sandbox(t);
  const cases = [
    [{ input_tokens: 5, cached_input_tokens: 4, cache_creation_tokens: 2 }, 'USAGE_COUNTER_REGRESSED'],
    [{ output_tokens: null }, 'USAGE_NON_INTEGER_COUNTER'],
    [{ cached_input_tokens: 4 }, undefined],
  ];
  for (const [usage, error] of cases) {
    writeJournal(box, 's', turn('t1', 0, 'hi'), call('i'), { type: 'turn.completed', usage });
    await zarvick.sync();
    const { requests } = await zarvick.getSessionRequestsPage(source, sessionIdOf(box, 's'));
    assert.deepEqual(
      requests.map(({ usageError }) => usageError),
      [error],
    );
  }
});
