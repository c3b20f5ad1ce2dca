import assert from 'node:assert/strict';
import { test } from 'node:test';

import { exactly } from './support/exactly.mjs';
import { allPages, ids, storeWith } from './support/rows.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const SESSION = { source: 'claude', sessionId: 's' };
const snakeCase = (name) => name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
const rowOf = (entry) => Object.fromEntries(Object.entries(entry).map(([name, value]) => [snakeCase(name), value]));

test('an event has exactly its 36 properties, and none for NULL', async (t) => {
  const full = {
    id: 1,
    ...SESSION,
    project: 'p',
    projectKey: 'pk',
    cwd: '/c',
    gitBranch: 'b',
    messageId: 'm',
    parentId: 'pm',
    tsMs: 1,
    role: 'user',
    kind: 'text',
    text: '',
    model: 'mo',
    tokenJson: '{oops',
    provider: 'pr',
    eventUid: 'u',
    toolUseId: 't',
    payloadBytes: 2,
    payloadTruncated: true,
    payloadHash: 'h',
    callIndex: 3,
    eventIndex: 4,
    resultStatus: 'rs',
    eventSource: 'es',
    errorSignal: 'sig',
    subagentSessionId: 'sub',
    agentId: 'a',
    requestId: 'r',
    stopReason: 'sr',
    agentVersion: 'v',
    isSidechain: false,
    isMeta: true,
    turnId: 'tu',
    controlKind: 'ck',
    recordTokenJson: 'null',
  };
  const unlisted = { provider_message_id: 'x', request_span: 'x', raw_kind: 'x', project_key_method: 'path' };
  await storeWith(t, { session_events: [{ ...rowOf(full), ...unlisted, is_meta: 2 }, {}] });
  exactly(await zarvick.getSessionEventsPage('s'), {
    events: [full, { id: 2, ...SESSION, tsMs: 2, role: 'assistant', kind: 'text', eventUid: 'e2' }],
  });
});

test('events page by time and id, across sources unless one is named', async (t) => {
  await storeWith(t, {
    session_events: [{ ts_ms: 9 }, { ts_ms: 5, source: 'codex' }, { ts_ms: 5 }, { ts_ms: -1 }, { session_id: 'other' }],
  });
  const pages = await allPages((after) => zarvick.getSessionEventsPage('s', { limit: 2, after }));
  assert.deepEqual(
    pages.map((page) => ids(page.events)),
    [
      [4, 2],
      [3, 1],
    ],
  );
  exactly(pages[0].nextCursor, { tsMs: 5, id: 2 });
  assert.deepEqual(ids((await zarvick.getSessionEventsPage('s', { source: 'claude' })).events), [4, 3, 1]);
});

test('a value of the wrong storage class fails the whole page', async (t) => {
  const box = await storeWith(t, { session_events: [{}, { text: Buffer.from('blob') }] });
  const failure = (message) => coded('DATABASE_QUERY_FAILED', message);
  await assert.rejects(zarvick.getSessionEventsPage('s'), failure('Invalid column type Blob at index: 12, name: text'));
  box.sql("UPDATE session_events SET cwd = CAST(X'ff' AS TEXT)");
  await assert.rejects(zarvick.getSessionEventsPage('s'), failure(/^Conversion error from type Text at index: 5, /));
});

test('tool calls and file edits have exactly their properties', async (t) => {
  const call = {
    id: 1,
    ...SESSION,
    messageId: 'm',
    toolUseId: 't',
    name: 'Bash',
    target: 'ls',
    argsJson: '{}',
    isError: false,
    tsMs: 7,
  };
  const edit = {
    id: 1,
    ...SESSION,
    messageId: 'm',
    toolUseId: 't',
    filePath: '/f',
    toolName: 'Edit',
    linesAdded: 2,
    linesRemoved: 0,
    structuredPatchJson: '[]',
    userModified: true,
    tsMs: 7,
    gitBranch: 'main',
    cwd: '/',
  };
  await storeWith(t, { tool_calls: [rowOf(call), {}], file_edits: [{ ...rowOf(edit), user_modified: 2 }] });
  exactly(await zarvick.getSessionToolCallsPage('claude', 's'), {
    contractVersion: 4,
    ...SESSION,
    toolCalls: [call, { id: 2, ...SESSION, toolUseId: 't2', name: 'Bash' }],
  });
  exactly(await zarvick.getSessionFileEditsPage('claude', 's'), { contractVersion: 4, ...SESSION, fileEdits: [edit] });
});

test('tool calls and file edits without a time come last, with cursors that have none', async (t) => {
  const rows = [{}, { ts_ms: 5 }, {}, { ts_ms: 5 }, { ts_ms: 1 }, { source: 'codex' }];
  await storeWith(t, { tool_calls: rows, file_edits: rows });
  for (const [name, list] of [
    ['getSessionToolCallsPage', 'toolCalls'],
    ['getSessionFileEditsPage', 'fileEdits'],
  ]) {
    const pages = await allPages((after) => zarvick[name]('claude', 's', { limit: 1, after }));
    assert.deepEqual(
      pages.flatMap((page) => ids(page[list])),
      [5, 2, 4, 1, 3],
    );
    exactly(
      pages.map((page) => page.nextCursor),
      [{ tsMs: 1, id: 5 }, { tsMs: 5, id: 2 }, { tsMs: 5, id: 4 }, { id: 1 }, undefined],
    );
  }
});

const prompt = (message_id, more) => ({ role: 'user', message_id, text: 'é', ...more });
const result = (message_id, more) => ({
  role: 'tool_result',
  kind: 'tool_result',
  event_source: 'tool_result',
  message_id,
  ...more,
});
const textBlock = { kind: 'text', byteLen: 2 };

/** The session's turns, which must be the same however they are cut into pages. */
async function userTurns() {
  const { userTurns: whole } = await zarvick.getSessionUserTurnsPage('claude', 's');
  for (const limit of [1, 2]) {
    const pages = await allPages((after) => zarvick.getSessionUserTurnsPage('claude', 's', { limit, after }));
    assert.deepEqual(
      pages.flatMap((page) => page.userTurns),
      whole,
    );
    assert.equal(pages.length, Math.ceil(whole.length / limit));
  }
  return whole;
}

test('user turns gather the rows of one message and name their neighbours', async (t) => {
  await storeWith(t, {
    session_events: [
      prompt('u1', { tool_use_id: 'not shown' }),
      { message_id: 'a1' },
      { message_id: 'u2' },
      result('u2', { tool_use_id: 't1', result_status: 'cancelled', payload_bytes: 900, text: 'cut' }),
      result('u2', { tool_use_id: 't2', result_status: 'completed' }),
      prompt('side', { is_sidechain: 1 }),
      prompt('command', { control_kind: 'slash_command' }),
      result('hook', { event_source: 'hook' }),
      prompt(''),
      result('u2', { result_status: 'running' }),
    ],
  });
  exactly(await userTurns(), [
    { id: 1, ...SESSION, messageId: 'u1', followingMessageId: 'a1', tsMs: 1, blocks: [textBlock] },
    {
      id: 4,
      ...SESSION,
      messageId: 'u2',
      precedingMessageId: 'a1',
      followingMessageId: 'side',
      tsMs: 4,
      blocks: [
        { kind: 'tool_result', toolUseId: 't1', byteLen: 900, isError: true },
        { kind: 'tool_result', toolUseId: 't2', byteLen: 0, isError: false },
        { kind: 'tool_result', byteLen: 0 },
      ],
    },
    { id: 9, ...SESSION, precedingMessageId: 'hook', followingMessageId: 'u2', tsMs: 9, blocks: [textBlock] },
  ]);
});

test('turns of one time are ordered by their least id, even if that row comes later', async (t) => {
  await storeWith(t, {
    session_events: [
      prompt('late', { ts_ms: 9 }),
      prompt('b', { ts_ms: 5 }),
      prompt('c', { ts_ms: 5 }),
      prompt('late', { ts_ms: 5 }),
    ],
  });
  const turns = (await userTurns()).map((turn) => [turn.messageId, turn.tsMs, turn.id, turn.blocks.length]);
  assert.deepEqual(turns, [
    ['late', 5, 1, 2],
    ['b', 5, 2, 1],
    ['c', 5, 3, 1],
  ]);
});

test('a message id that reads like the key of a row without one joins that row', async (t) => {
  await storeWith(t, { session_events: [prompt(null), prompt('event:01'), prompt(null), prompt('event:1')] });
  const turns = (await userTurns()).map((turn) => [turn.id, turn.messageId, turn.blocks.length]);
  assert.deepEqual(turns, [
    [1, 'event:1', 2],
    [2, 'event:01', 1],
    [3, undefined, 1],
  ]);
});
