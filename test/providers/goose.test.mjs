import assert from 'node:assert/strict';
import test from 'node:test';
import {
  addMessages,
  DATABASE,
  message,
  MESSAGES,
  READ_CALL,
  response,
  seed,
  START,
  text,
  writeSession,
} from '../fixtures/goose.mjs';
import { checkSessionRefusals, sessionIdOf, storedSessions } from '../support/database.mjs';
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
import { sqlite } from '../support/sqlite.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const GOOSE = { source: 'goose', name: 'Goose', seed };
const START_MS = START * 1000;
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  models: ['model-a'],
  firstPrompt: 'Price the café menu',
  firstActivityMs: START_MS,
  lastActivityMs: START_MS + 3000,
};
const captured = (row, index) => ({
  row_id: index + 1,
  native_id: row.message_id ?? null,
  key: ['native:6d31:0', 'native:6d32:0', 'native:6d32:1', 'row:4'][index],
  role: row.role,
  content: row.content_json,
  timestamp: row.created_timestamp * 1000,
  metadata: row.metadata_json ?? null,
});

checkPlugin({
  ...GOOSE,
  versionTag: 'goose_schema17_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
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
        native_id: 'goose-seed',
        id: sessionIdOf('goose-seed'),
        namespace: 'default',
        title: 'Menu',
        model: 'model-a',
      },
      ...{
        cwd: '/src/shop',
        parent: null,
        started: START_MS,
        latest: START_MS + 3000,
        messages: MESSAGES.map(captured),
      },
    }),
  grow: (box, file) => (addMessages(file, 'goose-seed', message(5, 'user', [text('zebra')])), 'zebra'),
  corrupt: (box, file) => sqlite(file, 'INSERT INTO schema_version VALUES (18)'),
  error: /unsupported Goose schema 18; supported: 17/,
});

const saying = (...blocks) => message(0, 'assistant', blocks);

checkSessionRefusals({
  ...GOOSE,
  write: (box, id, row) => writeSession(box, id, [row]),
  cases: [
    [message(0, 'system', []), 'unsupported Goose message role system'],
    [message(0, 'user', '['), 'malformed Goose content_json'],
    [message(0, 'user', {}), 'Goose content_json must be an array'],
    [message(0, 'user', [], { metadata_json: '{' }), 'malformed Goose metadata_json'],
    [saying({ type: 'other' }, { type: 'text' }), 'Goose text block missing text'],
    [saying(7), 'Goose content block missing type'],
    [saying({ type: 'Text' }), 'unsupported Goose content type Text'],
    [saying({ type: 'thinking' }), 'Goose thinking missing text'],
    [saying(READ_CALL, READ_CALL), 'duplicate Goose tool request id call-1'],
    [saying({ ...READ_CALL, toolCall: { status: 'late' } }), 'unsupported Goose tool call status late'],
    [saying({ ...READ_CALL, toolCall: { status: 'success' } }), 'Goose tool call missing name'],
    [saying(response()), 'Goose tool result missing content'],
    [saying({ ...response(), toolResult: { status: 'error' } }), 'Goose tool error missing error'],
  ],
});

test('hidden messages are no prompts, and blocks without an event become markers', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [
    message(0, 'user', [text('context')], { metadata_json: { turnContext: true } }),
    message(1, 'user', [text('unseen')], { metadata_json: { userVisible: false } }),
    message(2, 'user', [text('a'), { type: 'image', data: 'x'.repeat(200) }, text('b')], {
      metadata_json: { userVisible: 'false' },
    }),
  ]);
  for (const read of [zarvick.discoverSessions, zarvick.sync]) {
    await read();
    assert.equal((await onlySession()).firstPrompt, 'a\nb');
  }
  assert.deepEqual(prompts(box), ['a\nb']);
  assert.deepEqual(eventRows(box, 'event_uid, control_kind'), [
    ['row:1:0:text', 'synthetic'],
    ['row:2:0:text', 'synthetic'],
    ['row:3:0:text', null],
    ['row:3:2:text', null],
  ]);
  assert.deepEqual(box.rows("SELECT marker_uid, payload_json FROM session_markers WHERE kind = 'content_block'"), [
    ['row:3:1:image', canonical({ type: 'image', data: 'x'.repeat(128) })],
  ]);
});

test('a result that holds more than text carries its JSON, or a projection when that is too long', async (t) => {
  const box = sandbox(t);
  const image = (size) => ({ type: 'image', mimeType: 'image/png', data: 'x'.repeat(size) });
  const small = response([text('seen'), image(1)]);
  const content = [text('é'.repeat(40_000)), image(600_000)];
  writeSession(box, 's', [saying(READ_CALL, small, response(content, { isError: true }))]);
  await zarvick.sync();
  const projection = {
    content: [
      { mime_type: null, type: 'text', uri: null },
      { mime_type: 'image/png', type: 'image', uri: null },
    ],
    native_payload_bytes: Buffer.byteLength(canonical(content)),
    native_payload_hash: sha256(canonical(content)).slice(0, 16),
    projection: 'goose-mixed-result-v1',
    truncated: true,
    visible_text_prefix: 'é'.repeat(32_768),
  };
  assert.deepEqual(eventRows(box, 'text, call_index, result_status, error_signal').slice(1), [
    [`seen\n\n[Native Goose result JSON]\n${canonical(small)}`, 0, 'completed', null],
    [
      `${projection.visible_text_prefix}\n\n[Native Goose result projection]\n${canonical(projection)}`,
      1,
      'errored',
      'tool_status',
    ],
  ]);
  assert.deepEqual(box.column('SELECT is_error FROM tool_calls'), [1]);
});

test('a message put before others of its second takes its place, and a lost response unsettles its call', async (t) => {
  const box = sandbox(t);
  const file = writeSession(box, 's', [{ ...saying(READ_CALL), id: 5 }, message(1, 'user', [response([])], { id: 6 })]);
  await zarvick.sync();
  sqlite(file, 'DELETE FROM messages WHERE id = 6');
  addMessages(file, 's', message(0, 'user', [text('first')], { id: 1 }));
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(eventRows(box, 'event_uid').flat(), ['row:1:0:text', 'row:5:0:toolRequest']);
  assert.deepEqual(box.column('SELECT is_error FROM tool_calls'), [null]);
});

test('a failing session is kept and does not hold back the retirement of another; a shared prompt moves on', async (t) => {
  const box = sandbox(t);
  process.env.GOOSE_PATH_ROOT = box.path('g');
  const database = 'g/data/sessions/sessions.db';
  const shared = message(0, 'user', [text('one'), text('two')]);
  const [file] = ['a', 'b', 'c'].map((id) => writeSession(box, id, [shared], { database, working_dir: `/src/${id}` }));
  await zarvick.sync();
  sqlite(
    file,
    `UPDATE messages SET content_json = '[]' WHERE session_id = 'a';
    UPDATE messages SET content_json = '[' WHERE session_id = 'b'; DELETE FROM sessions WHERE id = 'c'`,
  );
  await syncWarnings(box);
  const [a, b] = ['a', 'b'].map((id) => sessionIdOf(id, `root:${sha256(box.path('g/data'))}`));
  assert.deepEqual(storedSessions(box), [a, b]);
  assert.deepEqual(box.rows('SELECT session_id, project, prompt FROM history'), [[b, '/src/b', 'one\ntwo']]);
});

test("a session whose row is damaged after a sync hydrates to the row's own failure, and fails the sync's listing of its database", async (t) => {
  const cases = [
    ['UPDATE sessions SET created_at = NULL', 'invalid Goose created_at'],
    ['UPDATE sessions SET updated_at = NULL', 'invalid Goose updated_at'],
    [`UPDATE messages SET created_timestamp = ${2 ** 62}`, 'invalid Goose timestamp'],
  ];
  for (const [damage, error] of cases) {
    const box = sandbox(t);
    const sessionId = seed(box);
    await zarvick.sync();
    sqlite(box.path(DATABASE), damage);
    await assert.rejects(zarvick.hydrateSession({ source: 'goose', sessionId }), coded('HYDRATION_FAILED', error));
    const warnings = await syncWarnings(box);
    assert.ok(
      warnings.some((line) => line === `Goose ${box.path(DATABASE)}: ${error}`),
      warnings.join('\n'),
    );
  }
});
