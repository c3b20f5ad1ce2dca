import assert from 'node:assert/strict';
import test from 'node:test';

import { event, header, seed, START, VIEW_REQUEST, writeJournal } from '../fixtures/copilot.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
  readRecords,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const COPILOT = { source: 'copilot', name: 'Copilot', seed };
const CATALOG = {
  cwd: '/src/shop',
  gitBranch: 'main',
  agentVersion: '1.0.9',
  title: 'Menu',
  models: ['m-1', 'm-2'],
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 6000,
};

checkPlugin({
  ...COPILOT,
  versionTag: 'copilot_v1_1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(VIEW_REQUEST)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['view', 'menu.js', 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  usage: { outputTokens: 12, hasInputTokens: false },
  fingerprint: (box, file) => fingerprintOf({ entries: readRecords(file), tail: [] }),
  grow: (box, file) => (box.append(file, jsonl(event(7, 'user.message', { content: 'zebra' }))), 'zebra'),
  error: /COPILOT_INVALID_RECORD: malformed complete JSONL record/,
  partial: 'COPILOT_PARTIAL_TAIL',
});

const invalid = (detail, ...events) => [[header('x'), ...events], `COPILOT_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...COPILOT,
  write: (box, events, index) => writeJournal(box, `bad-${index}`, events),
  cases: [
    [[], 'COPILOT_INCOMPLETE_HEADER: no terminated header within read limit'],
    [[header('x', { version: 2 })], 'COPILOT_UNSUPPORTED_SCHEMA: expected a session.start header at journal version 1'],
    [[header('')], 'COPILOT_INVALID_RECORD: missing/invalid sessionId'],
    invalid('duplicate session.start', header('x')),
    invalid('duplicate event id', event(0, 'note')),
    invalid('parentId', event(1, 'note', {}, { parentId: undefined })),
    invalid('data must be an object', event(1, 'note', [])),
    invalid('user.message content', event(1, 'user.message')),
    invalid('assistant.message content', event(1, 'assistant.message', { content: [] })),
    invalid('toolRequests must be an array', event(1, 'assistant.message', { toolRequests: {} })),
    invalid('missing/invalid name', event(1, 'assistant.message', { toolRequests: [{ toolCallId: 'c' }] })),
    invalid('missing/invalid toolName', event(1, 'tool.execution_start', { toolCallId: 'c' })),
    invalid(
      'tool.execution_complete success',
      event(1, 'tool.execution_complete', { toolCallId: 'c', success: 'true' }),
    ),
  ],
});

test('injected messages are no prompts, and the work of a subagent is a sidechain', async (t) => {
  const box = sandbox(t);
  const inside = { parentToolCallId: 'task', toolCallId: 'c' };
  writeJournal(
    box,
    's',
    header('s'),
    event(1, 'user.message', { content: 'skill text', source: 'skill' }),
    event(2, 'assistant.message', { content: null, toolRequests: null, requestId: ' ', messageId: 'msg' }),
    event(3, 'tool.execution_start', { ...inside, toolName: 'bash' }),
    event(4, 'tool.execution_complete', { ...inside, success: false, error: { message: 'denied' } }),
    event(5, 'assistant.message', { ...inside, content: 'It failed.', requestId: 'req' }),
  );
  await zarvick.sync();
  assert.deepEqual(
    eventRows(
      box,
      'event_uid, text, control_kind, is_sidechain, request_id, provider_message_id, tool_use_id, error_signal',
    ),
    [
      ['e1:0', 'skill text', 'synthetic', null, null, null, null, null],
      ['e2:0', null, null, null, null, 'msg', null, null],
      ['e4:0', 'denied', null, 1, null, null, 'task/c', 'tool.execution_complete.success'],
      ['e5:0', 'It failed.', null, 1, 'req', null, null, null],
    ],
  );
  assert.deepEqual(box.rows('SELECT tool_use_id, message_id, name, args_json, is_error FROM tool_calls'), [
    ['task/c', 'e3', 'bash', 'null', 1],
  ]);
  const { firstPrompt, lastAssistantText } = await onlySession();
  assert.deepEqual([prompts(box), firstPrompt, lastAssistantText], [[], undefined, undefined]);
});

test('the parent of an event skips markers, even ones that run in a circle', async (t) => {
  const box = sandbox(t);
  const said = (second, parentId = `e${second - 1}`) =>
    event(second, 'user.message', { content: `${second}` }, { parentId });
  const circle = [event(6, 'note', {}, { parentId: 'e7' }), event(7, 'note')];
  writeJournal(
    box,
    's',
    header('s'),
    said(1),
    event(2, 'note'),
    event(3, 'note'),
    said(4),
    said(5, 'e3'),
    circle,
    said(8),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'parent_id').flat(), [null, 'e1', 'e1', null]);
  assert.deepEqual(box.column('SELECT parent_id FROM session_markers ORDER BY id'), [null, 'e1', 'e2', 'e7', 'e6']);
});

test('the catalog read of a long journal sees both its ends and keeps the stored models', async (t) => {
  const box = sandbox(t);
  const filler = event(1, 'note', { text: 'x'.repeat(200_000) });
  const file = writeJournal(box, 's', header('s'), filler, event(2, 'session.model_change', { newModel: 'm-2' }));
  await zarvick.sync();
  box.append(file, `${jsonl(event(9, 'note'), 'not JSON')}{"timestamp":`);
  const {
    sessions: [session],
    counters,
  } = await zarvick.discoverSessions({ sources: ['copilot'] });
  assert.deepEqual(
    [session.models, session.lastActivityMs, counters.bytesRead],
    [['m-1', 'm-2'], START + 9000, 65_536 + 16_384],
  );
});

test('COPILOT_HOME moves the root, where only directories with a journal count', async (t) => {
  const box = sandbox(t);
  process.env.COPILOT_HOME = box.path('elsewhere');
  seed(box);
  box.write('elsewhere/session-state/other/events.jsonl/file', '');
  box.write('elsewhere/session-state/notes.txt', '');
  const file = box.write('elsewhere/session-state/s/events.jsonl', jsonl(header('s')));
  assert.deepEqual(await discoveredPaths('copilot'), [file]);
});

test('a usage record is the usage of the message that is its child, and an older message keeps its outputTokens', async (t) => {
  const box = sandbox(t);
  const usage = (second, inputTokens) =>
    event(second, 'session.usage_record', {
      usage: { model: 'm-1', inputTokens, outputTokens: 4, cacheReadTokens: 100, cacheWriteTokens: 2, cost: 1 },
    });
  writeJournal(
    box,
    's',
    header('s'),
    event(1, 'user.message', { content: 'Price the café menu' }),
    usage(2, 112),
    event(3, 'assistant.message', { content: '', toolRequests: [VIEW_REQUEST], outputTokens: 9 }),
    event(4, 'tool.execution_start', { toolCallId: 'call-1', toolName: 'view' }),
    event(5, 'tool.execution_complete', { toolCallId: 'call-1', success: true, result: { content: 'tea: 4' } }),
    usage(6, 122),
    event(7, 'assistant.message', { content: 'Tea costs 4.' }),
    event(8, 'assistant.message', { content: 'Coffee costs 5.', outputTokens: 6 }),
    usage(9, 132),
    usage(10, 142),
    event(11, 'assistant.message', { content: 'Milk costs 1.' }),
    event(12, 'assistant.message', { content: 'Sugar is free.' }, { parentId: 'e9' }),
  );
  await zarvick.sync();
  const { requests } = await zarvick.getSessionRequestsPage('copilot', 's');
  assert.deepEqual(
    requests.map(({ usage: { inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens, hasInputTokens } }) => [
      ...[inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens, hasInputTokens],
    ]),
    [
      [10, 4, 100, 2, true],
      [20, 4, 100, 2, true],
      [0, 6, 0, 0, false],
      [40, 4, 100, 2, true],
      [30, 4, 100, 2, true],
    ],
  );
});
