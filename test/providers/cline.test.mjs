import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  documentOf,
  documentPath,
  message,
  READ_CALL,
  result,
  ROOT,
  seed,
  START,
  text,
  UPDATED,
  writeSession,
} from '../fixtures/cline.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const CLINE = { source: 'cline', name: 'Cline', seed };
const CATALOG = { firstPrompt: 'Price the café menu', firstActivityMs: START, lastActivityMs: UPDATED, cwd: undefined };
const readDocument = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

checkPlugin({
  ...CLINE,
  versionTag: 'cline_core_messages_v1_1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read_files', 'menu.js', 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: (box, file) => fingerprintOf(readDocument(file)),
  grow: (box, file) => (
    writeSession(box, 'cline-seed', [...readDocument(file).messages, message('u3', 5, 'user', [text('zebra')])]),
    'zebra'
  ),
  error: /CLINE_INCOMPLETE_SNAPSHOT: invalid or partially written JSON/,
  tear: (box, file) => fs.truncateSync(file, 100),
  partial: /CLINE_INCOMPLETE_SNAPSHOT/,
  remove: (box, file) => box.remove(path.dirname(file)),
});

const says = (blocks, extra) => message('u1', 0, 'user', blocks, extra);
const invalid = (detail, ...messages) => [{ messages }, `CLINE_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...CLINE,
  write: (box, members, index) => writeSession(box, `bad-${index}`, [], members),
  cases: [
    [{ padding: 'x'.repeat(32 << 20) }, 'CLINE_SNAPSHOT_TOO_LARGE: 32 MiB limit'],
    [{ version: '1' }, 'CLINE_UNSUPPORTED_SCHEMA: expected messages version 1'],
    [{ sessionId: '' }, 'CLINE_INVALID_RECORD: missing or empty sessionId'],
    [{ sessionId: 'other' }, 'CLINE_ID_MISMATCH: file and artifact session IDs differ'],
    [{ agent: 'Lead' }, 'CLINE_UNSUPPORTED_SCHEMA: agent kind'],
    [{ updated_at: '2025-03-01 10:00:00' }, 'CLINE_INVALID_RECORD: updated_at must be RFC3339'],
    [{ messages: {} }, 'CLINE_INVALID_RECORD: messages must be an array'],
    invalid('duplicate message id', says([]), says([])),
    invalid('message role', says([], { role: 'system' })),
    invalid('content must be an array', says('hi')),
    invalid('text block', says([text(null)])),
    invalid('thinking block', says([{ type: 'thinking' }])),
    invalid('tool identity exceeds export bounds', says([{ ...READ_CALL, id: 'i'.repeat(1025) }])),
    invalid('tool identity exceeds export bounds', says([{ ...READ_CALL, name: 'n'.repeat(257) }])),
    invalid('tool input', says([{ ...READ_CALL, input: undefined }])),
    invalid('tool result content', says([result({ content: undefined })])),
    invalid('ts must be milliseconds', says([], { ts: null })),
    invalid('metrics', says([], { metrics: null })),
  ],
});

test('a message without a time borrows one, and markers record that, its metrics and its unknown blocks', async (t) => {
  const box = sandbox(t);
  const reply = { modelInfo: { id: 'model-a', provider: 'maker' }, metrics: { cost: 2 } };
  writeSession(box, 's', [
    message('u1', null, 'user', [text('a'), { type: 'image' }, text('b')]),
    message('a1', 7, 'assistant', [{ ...READ_CALL, input: { file_path: 'p'.repeat(4097) } }], reply),
    message('u2', null, 'user', [result({ is_error: true }), text(' ')]),
  ]);
  await zarvick.sync();
  const later = START + 7000;
  assert.deepEqual(eventRows(box, 'event_uid, ts_ms, raw_kind, model, provider, event_source, error_signal'), [
    ['u1:0', later, 'user', null, null, null, null],
    ['u1:2', later, 'user', null, null, null, null],
    ['a1:0', later, 'assistant', 'model-a', 'maker', null, null],
    ['u2:0', UPDATED, 'user', null, null, 'tool_result', 'is_error'],
    ['u2:1', UPDATED, 'user', null, null, null, null],
  ]);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, subkind, payload_json FROM session_markers ORDER BY id'), [
    ['u1:1', 'unknown', 'image', '{"type":"image"}'],
    ['u1:prompt_support', 'prompt_support', 'projected_text_sha256', `{"text_sha256":"${sha256('a\nb')}"}`],
    ['u1:timestamp', 'timestamp_provenance', null, '{"basis":"next_assistant_ts"}'],
    ['a1:metrics', 'usage_snapshot', 'terminal_metrics', '{"cost":2}'],
    ['u2:timestamp', 'timestamp_provenance', null, '{"basis":"snapshot_updated_at"}'],
  ]);
  assert.deepEqual(prompts(box), ['a\nb']);
  assert.deepEqual(box.rows('SELECT target, is_error FROM tool_calls'), [[null, 1]]);
});

const BOUND = 131_072;
const projection = (label, subject, original, extra) =>
  canonical({
    [`native_${subject}_bytes`]: Buffer.byteLength(original),
    [`native_${subject}_hash`]: sha256(original).slice(0, 16),
    projection: `cline-${label}-v1`,
    truncated: true,
    ...extra,
  });

test('a text beyond the export bound gives way to a projection', async (t) => {
  const box = sandbox(t);
  const [fitting, long, wide] = ['x'.repeat(BOUND - 2), '"'.repeat(BOUND / 2), '🛒'.repeat(40_000)];
  const textSuffix = (original) =>
    `\n\n[Native Cline text projection]\n${projection('visible-text', 'text', original)}`;
  const wideHead = '🛒'.repeat(Math.floor((BOUND - JSON.stringify(textSuffix(wide)).length) / 4));
  const resultHeading = '\n\n[Native Cline result projection]\n';
  const input = { body: long };
  const mixed = [text('a'), { type: 'image' }, {}];
  const cases = [
    [text(fitting), fitting],
    [text(long), long.slice(0, 32_768) + textSuffix(long)],
    [{ type: 'thinking', thinking: wide }, wideHead + textSuffix(wide)],
    [{ ...READ_CALL, input }, projection('tool-use', 'input', canonical(input), { id: 'call-1', name: 'read_files' })],
    [result({ content: long }), long.slice(0, 32_768) + resultHeading + projection('tool-result', 'payload', long)],
    [result({ content: null }), '[non-text result content]'],
    [result({ content: [text('a'), text(1), text('b')] }), 'a\n\nb'],
    [
      result({ content: mixed }),
      `a\n[non-text result content: image]\n[non-text result content: unknown]${resultHeading}` +
        canonical({ content: mixed, projection: 'cline-tool-result-v1', truncated: false }),
    ],
  ];
  writeSession(box, 's', [
    message(
      'a1',
      0,
      'assistant',
      cases.map(([block]) => block),
    ),
  ]);
  await zarvick.sync();
  eventRows(box, 'text').forEach(([stored], index) => assert.ok(stored === cases[index][1], `case ${index}`));
  assert.deepEqual(box.column('SELECT args_json FROM tool_calls'), [
    projection('tool-input', 'input', canonical(input)),
  ]);
});

test('a prompt follows its message to another session, even when only its marker can show that', async (t) => {
  const box = sandbox(t);
  const moving = says([text('x'.repeat(BOUND)), text('y')]);
  const owners = async () => (await syncWarnings(box), box.column('SELECT session_id FROM history'));
  for (const id of ['a', 'b', 'c']) writeSession(box, id, [moving]);
  assert.deepEqual(await owners(), ['a']);
  writeSession(box, 'a', []);
  assert.deepEqual(await owners(), ['b']);
  box.remove(`${ROOT}/b`);
  box.write(documentPath('broken'), '{');
  assert.deepEqual(await owners(), ['c']);
  writeSession(box, 'c', []);
  assert.deepEqual(await owners(), []);
});

test('a session stays while its deletion cannot be proven', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', [says([text('hi')])]);
  await zarvick.sync();
  box.remove(file);
  fs.symlinkSync('nowhere', file);
  assert.ok((await syncWarnings(box))[0].startsWith(`Cline ${file}: deletion proof unavailable: `));
  assert.deepEqual(prompts(box), ['hi']);
});

test('a prompt that remote evidence manages outlives its message', async (t) => {
  const box = sandbox(t);
  const messages = ['shared', 'local'].map((prompt) => message(prompt, 0, 'user', [text(prompt)]));
  writeSession(box, 's', messages);
  await zarvick.sync();
  const item = { managed: true, record: { kind: 'history', payload: { timestamp_ms: START, prompt: 'shared' } } };
  box.sql(`INSERT INTO observation_evidence (source, session_id, location, connector_id, connector_instance, evidence_uid, payload_json)
    VALUES ('cline', 's', 'remote', 'web', 'one', 'h', '${JSON.stringify({ item })}')`);
  writeSession(box, 's', []);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['shared']);
});

test('the first variable that is not blank moves the root, and sessions left behind stay', async (t) => {
  const box = sandbox(t);
  const settings = [
    ['CLINE_DIR', '~/one', 'one/data/sessions'],
    ['CLINE_DATA_DIR', box.path('two'), 'two/sessions'],
    ['CLINE_SESSION_DATA_DIR', '~', '.'],
  ];
  process.env.CLINE_SESSION_DATA_DIR = ' ';
  for (const [variable, value, root] of settings) {
    process.env[variable] = value;
    box.write(documentPath(variable, root), documentOf(variable, []));
    await zarvick.sync();
  }
  assert.deepEqual(
    box.rows('SELECT session_id, first_activity_ms FROM sessions ORDER BY 1'),
    settings.map(([id]) => [id, UPDATED]).sort(),
  );
});

test('links and other files are no sessions', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', [says([text('y'.repeat(5000))])]);
  box.write(`${ROOT}/notes.txt`, '');
  box.write(`${ROOT}/link/link.json`, '{}');
  fs.symlinkSync(file, box.path(documentPath('link')));
  box.write(`${ROOT}/s/alias.messages.json`, documentOf('alias', []));
  fs.symlinkSync('s', box.path(ROOT, 'alias'));
  assert.deepEqual(await discoveredPaths('cline'), [file]);
  assert.equal((await onlySession()).firstPrompt.length, 4096);
});

test('a result fails or succeeds as its flag says, and says nothing of its outcomes', async (t) => {
  const box = sandbox(t);
  const failed = { query: 'ls zones', result: '', error: 'Command exited with code 2', success: false };
  const cases = [
    [{ is_error: true }, 1, 'errored', 'is_error'],
    [{ is_error: false }, 0, 'completed', null],
    [{ content: [failed] }, null, null, null],
    [{ content: JSON.stringify(failed) }, null, null, null],
  ];
  for (const [index, [extra]] of cases.entries()) {
    const call = { ...READ_CALL, id: `call-${index}` };
    writeSession(box, `s${index}`, [
      message('a1', 1, 'assistant', [call]),
      message('u1', 2, 'user', [result({ tool_use_id: call.id, ...extra })]),
    ]);
  }
  await zarvick.sync();
  const outcomes = box.rows(
    `SELECT c.is_error, e.result_status, e.error_signal FROM tool_calls c
     JOIN session_events e ON e.session_id = c.session_id AND e.kind = 'tool_result' ORDER BY c.tool_use_id`,
  );
  assert.deepEqual(
    outcomes,
    cases.map(([, isError, status, signal]) => [isError, status, signal]),
  );
});

test('a prompt is what the user typed inside the tag that names the mode it was given in', async (t) => {
  const box = sandbox(t);
  const wrapped = (words) => `<user_input mode="act">${words}</user_input>`;
  writeSession(box, 's', [
    message('u1', 0, 'user', [text(wrapped('Price the café menu'))]),
    message('a1', 1, 'assistant', [text('Tea costs 4.')]),
    message('u2', 2, 'user', [text(wrapped('Add <b>bold</b> prices')), text('<user_input mode="plan">unclosed')]),
  ]);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['Price the café menu', 'Add <b>bold</b> prices\n<user_input mode="plan">unclosed']);
  assert.deepEqual(box.rows("SELECT text FROM session_events WHERE role = 'user' ORDER BY id"), [
    ['Price the café menu'],
    ['Add <b>bold</b> prices'],
    ['<user_input mode="plan">unclosed'],
  ]);
  assert.equal((await zarvick.listSessionCatalog())[0].firstPrompt, 'Price the café menu');
});
