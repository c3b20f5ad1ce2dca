import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { storeWith } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { coded, storeCall, zarvick } from './support/zarvick.mjs';

const SESSION = { source: 'claude', sessionId: 's' };

/** Compares texts, so that the order of the keys counts. */
async function assertAnswer(operation, args, expected) {
  const answer = await zarvick.sessionStoreCall(operation, JSON.stringify({ ...SESSION, ...args }));
  assert.equal(answer, JSON.stringify(expected));
}

test('markers page in time order, those without a time last, and an older store is migrated for them', async (t) => {
  const session_markers = [{}, {}, { ts_ms: 5, payload_json: '{}' }, { session_id: 'other' }];
  await storeWith(t, { session_markers }, 'DROP TABLE discovery_skips; DROP INDEX idx_session_markers_page');
  const first = {
    id: 3,
    ...SESSION,
    markerUid: 'm3',
    tsMs: 5,
    messageId: null,
    parentId: null,
    turnId: null,
    kind: 'compaction',
    subkind: null,
    text: null,
    payloadJson: '{}',
  };
  await assertAnswer(
    'markers',
    { limit: 1, after: null },
    { contractVersion: 4, ...SESSION, markers: [first], nextCursor: { tsMs: 5, id: 3 } },
  );

  const after = async (cursor) => {
    const page = await storeCall('markers', { ...SESSION, limit: 1, after: cursor });
    return [page.markers[0].markerUid, page.nextCursor];
  };
  assert.deepEqual(await after({ tsMs: 5, id: 3 }), ['m1', { tsMs: null, id: 1 }]);
  assert.deepEqual(await after({ id: 1 }), ['m2', null]);
});

test('turns, requests and usage are written with every key, in order', async (t) => {
  await storeWith(t, {
    session_events: [
      { message_id: 'u', role: 'user', text: 'é' },
      { message_id: 'r', request_id: 'q', model: 'opus', token_json: { input_tokens: 3, output_tokens: 4 } },
    ],
  });

  const turn = {
    id: 1,
    ...SESSION,
    messageId: 'u',
    precedingMessageId: null,
    followingMessageId: 'r',
    tsMs: 1,
    blocks: [{ kind: 'text', toolUseId: null, byteLen: 2, isError: null }],
  };
  await assertAnswer('user_turns', {}, { contractVersion: 4, ...SESSION, userTurns: [turn], nextCursor: null });

  const usage = {
    inputTokens: 3,
    outputTokens: 4,
    reasoningTokens: null,
    cacheReadTokens: 0,
    cacheWriteTokens: 0,
    cacheWrite5mTokens: null,
    cacheWrite1hTokens: null,
    providerTotalTokens: null,
    reportedCostUsd: null,
    accounting: 'per-message',
    hasInputTokens: true,
    hasOutputTokens: true,
    hasReasoningTokens: false,
    hasCacheReadTokens: false,
    hasCacheWriteTokens: false,
  };
  const request = {
    id: 2,
    ...SESSION,
    requestKey: 'request-id:q',
    requestKeySource: 'request-id',
    messageIds: ['r'],
    model: 'opus',
    provider: null,
    firstTsMs: 2,
    lastTsMs: 2,
    usage,
    usageError: null,
    toolUseIds: [],
    hasThinking: false,
    eventCount: 1,
    diagnostics: [],
  };
  await assertAnswer('requests', {}, { contractVersion: 3, ...SESSION, requests: [request], nextCursor: null });
  await assertAnswer(
    'usage_summary',
    { limit: 5000 },
    {
      contractVersion: 3,
      ...SESSION,
      usage,
      requestCount: 1,
      totalRequestCount: 1,
      accounting: ['per-message'],
      models: ['opus'],
      firstTsMs: 2,
      lastTsMs: 2,
      diagnostics: [],
      overflowed: false,
    },
  );

  assert.deepEqual((await storeCall('user_turns', { ...SESSION, after: { tsMs: 1, id: 1 } })).userTurns, []);
  assert.deepEqual((await storeCall('requests', { ...SESSION, after: { tsMs: 2, id: 2 } })).requests, []);
});

test('a missing store reads as empty and is not created', async (t) => {
  const box = sandbox(t);
  const answers = {
    markers: { contractVersion: 4, ...SESSION, markers: [], nextCursor: null },
    user_turns: { contractVersion: 4, ...SESSION, userTurns: [], nextCursor: null },
    requests: { contractVersion: 3, ...SESSION, requests: [], nextCursor: null },
    usage_summary: {
      contractVersion: 3,
      ...SESSION,
      usage: null,
      requestCount: 0,
      totalRequestCount: 0,
      accounting: [],
      models: [],
      firstTsMs: null,
      lastTsMs: null,
      diagnostics: [],
      overflowed: false,
    },
  };
  for (const [operation, answer] of Object.entries(answers)) await assertAnswer(operation, {}, answer);
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('a file that is no database is refused and left alone', async (t) => {
  const content = 'no database '.repeat(100);
  const dbPath = sandbox(t).write('notes.txt', content);
  const reason = 'DATABASE_QUERY_FAILED: file is not a database';
  const refusal = coded('DATABASE_OPEN_FAILED', `could not open ${dbPath}: ${reason}`);
  await assert.rejects(storeCall('markers', { ...SESSION, dbPath }), refusal);
  await assert.rejects(storeCall('changes', { dbPath }), refusal);
  assert.equal(fs.readFileSync(dbPath, 'utf8'), content);
});

test('capabilities say what a source can supply', async (t) => {
  sandbox(t);
  await assertAnswer(
    'capabilities',
    { source: 'capy' },
    {
      hydrationContractVersion: 3,
      relationshipContractVersion: 2,
      source: 'capy',
      evidenceKinds: [],
      missingEvidenceKinds: ['history', 'session_event', 'tool_call', 'file_edit', 'relationship'],
      fullCoverage: false,
      relationships: {
        source: 'capy',
        stableChildIdentity: 'never',
        recordsAgentType: false,
        recordsSpawnTime: false,
        recordsEvidenceLocator: false,
      },
    },
  );
  const claude = await storeCall('capabilities', { source: 'claude' });
  assert.deepEqual([claude.fullCoverage, claude.missingEvidenceKinds], [true, []]);
});

test('bad arguments are refused, the source before the operation', async (t) => {
  sandbox(t);
  const refusals = [
    ['nothing', {}, 'invalid session_store_call arguments: missing field `source` at line 1 column 2'],
    ['markers', '{"source":"claude"} x', /^invalid session_store_call arguments: .* at line 1 column \d+$/],
    ['markers', { ...SESSION, db_path: 'x' }, /unknown field `db_path`/],
    ['markers', { ...SESSION, limit: 2.5 }, /expected i64/],
    ['markers', { ...SESSION, after: { id: 1, more: 1 } }, /unknown field `more`/],
    ['nothing', { source: ' claude' }, 'source must not be padded with whitespace'],
    ['markers', { source: 'Claude' }, /^source must be one of claude, codex, .*, capy \(got 'Claude'\)$/],
    [
      'Markers',
      SESSION,
      "unknown session_store_call op 'Markers' " +
        '(expected one of markers, requests, usage_summary, user_turns, capabilities, changes, commit_changes)',
    ],
    ['usage_summary', { source: 'claude' }, 'sessionId is required'],
    ['requests', { ...SESSION, sessionId: '' }, 'sessionId must not be empty'],
    ['markers', { ...SESSION, limit: 1001 }, 'limit must be between 1 and 1000 (got 1001)'],
    ['user_turns', { ...SESSION, after: { id: 1 } }, 'after.tsMs is required for user_turns'],
  ];
  for (const [operation, args, message] of refusals) {
    const text = typeof args === 'string' ? args : JSON.stringify(args);
    await assert.rejects(zarvick.sessionStoreCall(operation, text), coded('INVALID_ARGUMENT', message), text);
  }
  assert.throws(() => zarvick.sessionStoreCall('markers'), { code: 'StringExpected' });
});
