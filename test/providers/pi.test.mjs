import assert from 'node:assert/strict';
import test from 'node:test';

import {
  at,
  conversation,
  CONVERSATION_ROWS,
  entry,
  FORK_ROWS,
  forkRows,
  forkTurn,
  header,
  message,
  ROOT,
  seed,
  START,
  text,
  writeSession,
} from '../fixtures/pi.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  prompts,
  readRecords,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { stampAsEarlier } from '../support/upgrade.mjs';
import { zarvick } from '../support/zarvick.mjs';

const PI = { source: 'pi', name: 'Pi', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 7000,
};

checkPlugin({
  ...PI,
  versionTag: 'pi_v3_4',
  ...CONVERSATION_ROWS,
  session: { ...CATALOG, lastAssistantText: 'There is no menu.' },
  shallow: { ...CATALOG, lastAssistantText: undefined },
  usage: { inputTokens: 30, outputTokens: 12, cacheReadTokens: 200, providerTotalTokens: 242, reportedCostUsd: 0.5 },
  fingerprint: (box, file) => fingerprintOf({ entries: readRecords(file), tail: [] }),
  grow: (box, file) => (box.append(file, jsonl(message(8, 'user', 'zebra'))), 'zebra'),
  error: /PI_INVALID_RECORD: malformed complete JSONL record/,
  partial: 'PI_PARTIAL_TAIL',
});

const invalid = (detail, ...entries) => [jsonl(header(detail), entries), `PI_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...PI,
  write: (box, content, index) => box.write(`${ROOT}/bad-${index}.jsonl`, content),
  cases: [
    [JSON.stringify(header('x')), 'PI_INCOMPLETE_HEADER: no terminated header within read limit'],
    ['\n\n', 'PI_INCOMPLETE_HEADER'],
    [jsonl(header('x', { version: '3' })), 'PI_UNSUPPORTED_SCHEMA: expected Pi session version 3'],
    [jsonl(header('x', { cwd: '' })), 'PI_INVALID_RECORD: missing/invalid cwd'],
    invalid('malformed complete JSONL record', ' '),
    invalid('duplicate header', header('y')),
    invalid('duplicate entry id', entry(1, 'label'), entry(1, 'label')),
    invalid('missing/invalid id', entry(1, 'label', { id: 'a\tb' })),
    invalid('parentId', entry(1, 'label', { parentId: undefined })),
    invalid('timestamp', entry(1, 'label', { timestamp: '2026-02-30T00:00:00Z' })),
    invalid('message content', message(1, 'system', 5)),
    invalid('message timestamp must be integer milliseconds', message(1, 'user', 'hi', { timestamp: 1.5 })),
    invalid(
      'tool isError',
      message(1, 'user', 'hi'),
      message(2, 'toolResult', '', { toolCallId: 'c', isError: 'yes' }),
    ),
  ],
});

test('blocks keep their places, and what is no conversation becomes a marker', async (t) => {
  const box = sandbox(t);
  const image = { type: 'image', data: 'x'.repeat(200) };
  writeSession(
    box,
    's',
    header('s'),
    message(1, 'user', [text('a'), image, { text: 'b' }], { timestamp: START + 1 }),
    message(2, 'assistant', [], { model: 'm', provider: 'p', stopReason: 'aborted' }),
    message(3, 'toolResult', [text('ok'), image], { toolCallId: 'c', isError: false }),
    message(4, 'system', 'rules'),
    entry(5, 'compaction', { summary: 'so far' }),
  );
  await zarvick.sync();
  assert.deepEqual(
    eventRows(
      box,
      `event_uid, parent_id, ts_ms - ${START}, text, model, provider, stop_reason, tool_use_id, result_status`,
    ),
    [
      ['e1:0', null, 1, 'a', null, null, null, null, null],
      ['e2:0', 'e1', 2000, null, 'm', 'p', 'aborted', null, null],
      ['e3:0', 'e2', 3000, 'ok', null, null, null, 'c', 'completed'],
    ],
  );
  assert.deepEqual(prompts(box), ['a\nb']);
  assert.deepEqual(box.rows('SELECT marker_uid, message_id, kind, subkind, text FROM session_markers ORDER BY id'), [
    ['header', 'header', 'session', null, null],
    ['e1:1', 'e1', 'unknown', 'image', null],
    ['e1:2', 'e1', 'unknown', null, null],
    ['e4', 'e4', 'message', null, null],
    ['e5', 'e5', 'compaction', null, 'so far'],
  ]);
  const payloads = box.column("SELECT payload_json FROM session_markers WHERE subkind = 'image'");
  assert.deepEqual(payloads, [canonical({ ...image, data: 'x'.repeat(128) })]);
});

test('the catalog read looks at 128 records and keeps 4,096 characters of a prompt', async (t) => {
  const box = sandbox(t);
  const names = Array.from({ length: 200 }, (_, index) =>
    entry(index + 2, 'session_info', { name: `name ${index + 2}` }),
  );
  writeSession(box, 's', header('s'), message(1, 'user', 'é'.repeat(5000)), names);
  const {
    sessions: [session],
    counters,
  } = await zarvick.discoverSessions({ sources: ['pi'] });
  assert.deepEqual(
    [session.title, session.lastActivityMs, counters.recordsInspected],
    ['name 127', Date.parse(at(127)), 128],
  );
  assert.equal(session.firstPrompt, 'é'.repeat(4096));
});

test('usage needs a counter, and refuses what is no count or cost', async (t) => {
  const box = sandbox(t);
  const cases = [
    [{ input: 1, cost: 3 }, undefined, 1],
    [{ cost: { total: -1 } }, undefined, undefined],
    [{ input: null }, 'USAGE_NON_INTEGER_COUNTER', undefined],
    [{ input: 1, cost: { total: -0.01 } }, 'USAGE_INVALID_COST', undefined],
    [[1], 'USAGE_NOT_AN_OBJECT', undefined],
  ];
  writeSession(
    box,
    's',
    header('s'),
    cases.map(([usage], index) => message(index + 1, 'assistant', 'hi', { usage })),
  );
  await zarvick.sync();
  const { requests } = await zarvick.getSessionRequestsPage('pi', 's');
  assert.deepEqual(
    requests.map(({ usageError, usage }) => [usageError, usage?.inputTokens]),
    cases.map((row) => row.slice(1)),
  );
});

test('the environment moves the root', async (t) => {
  for (const [env, root] of [
    [{ PI_CODING_AGENT_DIR: '~/agent', PI_CODING_AGENT_SESSION_DIR: '' }, 'agent/sessions'],
    [{ PI_CODING_AGENT_DIR: '~/agent', PI_CODING_AGENT_SESSION_DIR: '~/own' }, 'own'],
  ]) {
    const box = sandbox(t);
    Object.assign(process.env, env);
    seed(box);
    box.write(`${root}/s.jsonl.bak`, jsonl(header('backup')));
    const file = box.write(`${root}/deep/er/s.jsonl`, jsonl(header('s')));
    assert.deepEqual(await discoveredPaths('pi'), [file]);
  }
});

test('a fork leaves the entries that it copied to the parent that its header names by its file', async (t) => {
  const box = sandbox(t);
  const parent = `/elsewhere/${ROOT}/--src-shop--/2026-01-05T09-00-00-000Z_main.jsonl`;
  writeSession(box, 'B', header('fork', { timestamp: at(10), parentSession: parent }), conversation(), forkTurn());
  writeSession(box, '2026-01-05T09-00-00-000Z_main', header('main'), conversation());
  await zarvick.sync();
  assert.deepEqual(await forkRows(box, 'pi'), FORK_ROWS);
});

test("a fork that an earlier version stored with its parent's entries heals at the next sync", async (t) => {
  const box = sandbox(t);
  const parent = `/elsewhere/${ROOT}/--src-shop--/2026-01-05T09-00-00-000Z_main.jsonl`;
  writeSession(box, 'B', header('fork', { timestamp: at(10), parentSession: parent }), conversation(), forkTurn());
  writeSession(box, '2026-01-05T09-00-00-000Z_main', header('main'), conversation());
  await zarvick.sync();
  // What the earlier version wrote: the parent's events and prompts in the fork too, under its own stamp.
  box.sql(`CREATE TEMP TABLE copied AS SELECT * FROM session_events WHERE session_id = 'main';
           UPDATE copied SET id = NULL, session_id = 'fork';
           INSERT INTO session_events SELECT * FROM copied;
           UPDATE history SET session_id = 'fork' WHERE session_id = 'main';`);
  // It had the tag that this version has.
  stampAsEarlier(box, ['pi_v3_4', 'pi_v3_4']);
  await zarvick.sync();
  assert.deepEqual(await forkRows(box, 'pi'), FORK_ROWS);
});
