import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import {
  at,
  message,
  metadata,
  READ_CALL,
  result,
  ROOT,
  seed,
  sidecarOf,
  START,
  text,
  writeConversation,
} from '../fixtures/cortex.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const source = 'cortex';
const CORTEX = { source, name: 'Cortex', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 3000,
};
const CANONICAL_CALL = { type: 'tool_use', id: 'call-1', name: 'read', input: { file_path: 'menu.js' } };

const canonicalRecord = (uuid, role, second, ...content) => ({
  type: role,
  sessionId: 'cortex-seed',
  uuid,
  timestamp: at(second),
  timestamp_origin: 'native',
  cwd: '/src/shop',
  message: { role, content, model: null },
  native_role: role,
  title: 'Menu',
});

const SEED_ENTRIES = [
  canonicalRecord('u1', 'user', 0, text('Price the café menu')),
  canonicalRecord('a1', 'assistant', 1, { type: 'thinking', thinking: 'Read it first.' }, CANONICAL_CALL),
  canonicalRecord('u2', 'user', 2, {
    type: 'tool_result',
    tool_use_id: 'call-1',
    content: [text('tea: 4')],
    is_error: false,
    native_status: 'success',
  }),
  canonicalRecord('a2', 'assistant', 3, text('Tea costs 4.')),
];

checkPlugin({
  ...CORTEX,
  versionTag: 'cortex_cli_1_2_18_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(CANONICAL_CALL)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read', 'menu.js', 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: () => fingerprintOf({ entries: SEED_ENTRIES, metadata: metadata('cortex-seed'), tail: [] }),
  grow: (box, file) => (box.append(sidecarOf(file), jsonl(message('u3', 'user', 5, text('zebra')))), 'zebra'),
  error: /CORTEX_INVALID_METADATA/,
  tear: (box, file) => box.append(sidecarOf(file), '{"id":"unfini'),
  partial: /CORTEX_PARTIAL_TAIL: incomplete final record; prior evidence retained/,
  remove: (box, file) => [file, sidecarOf(file)].forEach((each) => box.remove(each)),
});

const hi = (extra) => ({ ...message('u1', 'user', 0, text('hi')), ...extra });
const flat = (message_id, content_block_index, content, extra) => ({
  message_id,
  role: 'assistant',
  content_block_index,
  content,
  ...extra,
});
const invalid = (detail, ...lines) => [{ lines }, `CORTEX_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...CORTEX,
  write: (box, { document, extra, lines }, index) =>
    writeConversation(box, `bad-${index}`, { document: document ?? metadata(`bad-${index}`, extra), lines }),
  cases: [
    [{ document: ' '.repeat((8 << 20) + 1) }, 'CORTEX_OVERSIZED_METADATA'],
    [{ document: [] }, 'CORTEX_INVALID_METADATA: object expected'],
    [{ extra: { session_id: 'other' } }, 'CORTEX_INVALID_METADATA: filename/native session ID mismatch'],
    [{ extra: { created_at: 'soon' }, lines: [message('u1', 'user')] }, 'CORTEX_INVALID_METADATA: created_at'],
    [{ extra: { history: {} }, lines: [hi()] }, 'CORTEX_UNSUPPORTED_SCHEMA: history must be array'],
    [{ lines: [hi(), flat('m', 0, [])] }, 'CORTEX_UNSUPPORTED_SCHEMA: mixed history variants'],
    [{}, 'CORTEX_MISSING_HISTORY: neither sidecar nor legacy array'],
    [{ extra: { history: [], messages: [hi()] } }, 'CORTEX_EMPTY_HISTORY'],
    [{ lines: ['', ''] }, 'CORTEX_EMPTY_HISTORY'],
    [{ lines: [flat('m', 0, 'words'), flat('m', 1, [])] }, 'flat content'],
    invalid('complete JSONL line', ' '),
    invalid('object expected', '[]'),
    invalid('flat role', flat('m', 0, [], { role: 1 })),
    invalid('missing/invalid id', hi({ id: 'a\tb' })),
    invalid('content array required', hi({ content: 'hi' })),
    invalid('timestamp', hi({ user_sent_time: '' })),
  ],
});

test('a legacy history keeps the last copy of each message, infers missing times and marks what is no turn', async (t) => {
  const box = sandbox(t);
  const messages = [
    { id: 'a', role: 'superseded before it is checked' },
    message(
      'u',
      'user',
      undefined,
      text('rules', { is_user_prompt: false }),
      text('raw', { displayText: 'one' }),
      text('two'),
    ),
    message('c', 'system', 5),
    message('a', 'assistant', undefined),
  ];
  writeConversation(box, 's', { document: metadata('s', { history: null, messages }) });
  await zarvick.sync();
  assert.deepEqual(eventRows(box, `event_uid, ts_ms - ${START}, text`), [
    ['u:1', -60_000, 'one'],
    ['u:2', -60_000, 'two'],
    ['a:0', 5000, null],
  ]);
  assert.deepEqual(box.rows('SELECT prompt, project FROM history'), [['one\ntwo', '/src/shop']]);
  assert.deepEqual(
    box.rows(`SELECT marker_uid, kind, subkind, payload_json ->> 'inferred_from' FROM session_markers ORDER BY id`),
    [
      ['u:timestamp_inferred', 'timestamp_inferred', null, 'metadata.created_at'],
      ['u:0', 'unknown', 'internal_text', null],
      ['c', 'control', null, null],
      ['a:timestamp_inferred', 'timestamp_inferred', null, 'previous_message'],
    ],
  );
});

test('flat lines fold into a message for as long as their block indexes rise', async (t) => {
  const box = sandbox(t);
  const lines = [
    flat('m', 0, [text('a')], { role: 'user', source_role: 'assistant', created_on: at(0) }),
    flat('m', 1, 'dropped'),
    flat('m', 2, [text('b')]),
    ...[0, 2, 1].map((index) => flat('n', index, [text(`block ${index}`)])),
  ];
  writeConversation(box, 's', { lines });
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, role, text'), [
    ['m:0', 'assistant', 'a'],
    ['m:1', 'assistant', 'b'],
    ['n:0', 'assistant', 'block 1'],
  ]);
});

test('a result has the status that Cortex gave it, and settles its call only when that is final', async (t) => {
  const box = sandbox(t);
  const cases = [
    ['failed', 'errored', 'native_status', 1],
    ['running', 'running', null, null],
    ['canceled', 'cancelled', null, null],
    [7, 'unknown', null, null],
  ];
  for (const [status, ...expected] of cases) {
    writeConversation(box, 's', {
      lines: [message('a', 'assistant', 0, READ_CALL), message('u', 'user', 1, result(status), text('aside'))],
    });
    await zarvick.sync();
    assert.deepEqual(
      box.rows(`SELECT result_status, error_signal, is_error FROM session_events, tool_calls WHERE event_uid = 'u:0'`),
      [expected],
    );
  }
  assert.deepEqual(prompts(box), []);
});

test('a conversation is emptied with its sidecar, but retired only when both files are gone', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const { rawPath } = await onlySession();
  box.write(sidecarOf(rawPath), '');
  await zarvick.sync();
  box.remove(rawPath);
  await zarvick.sync();
  const { firstPrompt, firstActivityMs, lastActivityMs } = await onlySession();
  assert.deepEqual(
    [firstPrompt, firstActivityMs, lastActivityMs, eventRows(box)],
    [undefined, START - 60_000, START - 60_000, []],
  );
});

test('the catalog read takes the last activity from the final window, and needs a terminated opening record', async (t) => {
  const box = sandbox(t);
  const lines = [hi(), message('big', 'assistant', 99, text('x'.repeat(300_000))), message('a', 'assistant', 7)];
  const file = writeConversation(box, 's', { lines });
  const unterminated = writeConversation(box, 't', {});
  box.write(sidecarOf(unterminated), '{}');
  const { sessions, diagnostics, counters } = await zarvick.discoverSessions({ sources: [source] });
  assert.deepEqual(
    sessions.map((session) => [session.firstPrompt, session.lastActivityMs]),
    [['hi', START + 7000]],
  );
  assert.deepEqual(diagnostics, [
    { source, locator: unterminated, error: 'CORTEX_OVERSIZED_OPENING_RECORD: no complete record within 8 MiB' },
  ]);
  assert.deepEqual([counters.filesOpened, counters.bytesRead], [4, 2 * fs.statSync(file).size + 2 * 65_536 + 2]);
});

test('only plain documents that are no backups are conversations, under the root that the environment names', async (t) => {
  const box = sandbox(t);
  const cases = [
    [{}, ROOT],
    [{ CORTEX_HOME: '', SNOWFLAKE_HOME: box.path('sf') }, 'sf/cortex/conversations'],
    [{ CORTEX_HOME: '~/c' }, 'c/conversations'],
  ];
  for (const [index, [variables, root]] of cases.entries()) {
    Object.assign(process.env, variables);
    const [file] = [`s${index}`, 'b.back.1'].map((id) => writeConversation(box, id, { lines: [hi()], root }));
    fs.symlinkSync(file, box.path(root, 'link.json'));
    assert.deepEqual(await discoveredPaths(source), [file]);
  }
});
