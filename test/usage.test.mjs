import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SEEDS, seedSources } from './support/every-source.mjs';
import { exactly } from './support/exactly.mjs';
import { allPages, ids, inserts, storeWith } from './support/rows.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const SESSION = { source: 'claude', sessionId: 's' };
const U64_MAX = '18446744073709551615';

/** One assistant event that is a request of its own. */
const request = (id, token_json, more) => ({ message_id: `m${id}`, request_id: `r${id}`, token_json, ...more });

/** The figures that were reported, under short names. */
function reported(usage) {
  const figures = {
    input: usage.hasInputTokens ? usage.inputTokens : undefined,
    output: usage.hasOutputTokens ? usage.outputTokens : undefined,
    read: usage.hasCacheReadTokens ? usage.cacheReadTokens : undefined,
    write: usage.hasCacheWriteTokens ? usage.cacheWriteTokens : undefined,
    reasoning: usage.reasoningTokens,
    write5m: usage.cacheWrite5mTokens,
    write1h: usage.cacheWrite1hTokens,
    total: usage.providerTotalTokens,
    cost: usage.reportedCostUsd,
  };
  return Object.fromEntries(Object.entries(figures).filter(([, figure]) => figure !== undefined));
}

const split = (m5, h1) => ({ cache_creation: { ephemeral_5m_input_tokens: m5, ephemeral_1h_input_tokens: h1 } });

test('each source has its usage read in its own dialect', async (t) => {
  const cases = [
    [
      'claude',
      { input_tokens: 1, cache_read_input_tokens: 9, cache_creation_input_tokens: 7, ...split(2, 3) },
      { input: 1, read: 9, write: 7, write5m: 2, write1h: 3 },
    ],
    ['claude', split(2), { write: 2, write5m: 2 }],
    ['claude', { cache_creation: 5, output_tokens: null, cost_usd: null, costUSD: 0 }, { cost: 0 }],
    [
      'claude',
      `{"cache_creation":{"ephemeral_5m_input_tokens":${U64_MAX},"ephemeral_1h_input_tokens":1}}`,
      'USAGE_COUNTER_OVERFLOW',
    ],
    ['claude', {}, undefined],
    ['claude', 'null', undefined],
    ['claude', [], 'USAGE_NOT_AN_OBJECT'],
    ['claude', '{oops', 'USAGE_MALFORMED'],
    ['claude', '{"output_tokens":1.0}', 'USAGE_NON_INTEGER_COUNTER'],
    ['claude', { output_tokens: -1 }, 'USAGE_NON_INTEGER_COUNTER'],
    ['claude', { total_cost_usd: '1' }, 'USAGE_INVALID_COST'],
    ['claude', { cost_usd: -1 }, 'USAGE_INVALID_COST'],
    ['claude', { output_tokens: 2 ** 53 - 1 }, { output: 2 ** 53 - 1 }],
    ['claude', { total_tokens: 2 ** 53 }, 'USAGE_COUNT_NOT_REPRESENTABLE'],
    [
      'codex',
      {
        input_tokens: 10,
        cached_input_tokens: 4,
        cache_write_input_tokens: 1,
        reasoning_output_tokens: 2,
        total_tokens: 15,
      },
      { input: 6, read: 4, write: 1, reasoning: 2, total: 15 },
    ],
    ['codex', { cached_input_tokens: 4 }, 'USAGE_COUNTER_REGRESSED'],
    ['codex', { cached_input_tokens: 0 }, { read: 0 }],
    [
      'muse',
      { cache_read_tokens: null, cached_tokens: 3, input_tokens: 5, reasoning_tokens: 1, cache_write_tokens: 8 },
      { input: 2, read: 3, write: 8, reasoning: 1 },
    ],
    ['muse', { cache_read_tokens: '3', cached_tokens: 3, input_tokens: 5 }, 'USAGE_NON_INTEGER_COUNTER'],
    [
      'grok',
      {
        usage: { promptTokens: 9, cachedReadTokens: 4, completionTokens: 1, thoughtTokens: 2 },
        total_tokens: 7,
        cost_usd: 0.5,
      },
      { input: 5, output: 1, read: 4, reasoning: 2, cost: 0.5 },
    ],
    ['grok', { usage: { cacheReadTokens: 4 } }, { read: 4 }],
    ['grok', { usage: { inputTokens: 3, cacheReadTokens: 4 } }, 'USAGE_COUNTER_REGRESSED'],
    ['grok', { output_tokens: 5, usage: {} }, {}],
    ['grok', { output_tokens: 5 }, undefined],
    ['grok', { usage: null }, 'USAGE_NOT_AN_OBJECT'],
    ['cursor', { output_tokens: 5 }, 'USAGE_UNKNOWN_SOURCE'],
    ['opencode', { total: 2763, input: 241, output: 43, cache: { write: 51, read: 2428 } }, 'USAGE_UNKNOWN_SOURCE'],
    ['kilo', { input: 5, output: 1 }, 'USAGE_UNKNOWN_SOURCE'],
    [
      'copilot',
      { inputTokens: 2720, outputTokens: 43, cacheReadTokens: 2428, cacheWriteTokens: 51 },
      { input: 241, output: 43, read: 2428, write: 51 },
    ],
    ['copilot', { outputTokens: 12 }, { output: 12 }],
    ['copilot', {}, undefined],
    ['cline', { inputTokens: 10, cacheReadTokens: 4 }, 'USAGE_UNKNOWN_SOURCE'],
    ['kimi', { inputOther: 241, output: 43 }, 'USAGE_UNKNOWN_SOURCE'],
  ];
  const accounting = {
    ...{ claude: 'per-message', codex: 'cumulative-delta', muse: 'per-request', grok: 'per-request' },
    ...{ copilot: 'per-message' },
  };
  await storeWith(t, {
    session_events: cases.map(([source, usage], n) => request(n, usage, { source, session_id: `s${n}` })),
  });
  for (const [n, [source, usage, expected]] of cases.entries()) {
    const [entry] = (await zarvick.getSessionRequestsPage(source, `s${n}`)).requests;
    assert.deepEqual(entry.usage ? reported(entry.usage) : entry.usageError, expected, JSON.stringify(usage));
    if (entry.usage) assert.equal(entry.usage.accounting, accounting[source]);
  }
});

test('a streamed reply is one request, with its tool calls, and counts once', async (t) => {
  const blob = {
    input_tokens: 3,
    output_tokens: 4,
    cache_read_input_tokens: 5,
    reasoning_output_tokens: 1,
    total_tokens: 9,
    cost_usd: 0.25,
    ...split(2, 0),
  };
  const piece = (message_id, more) => request(1, blob, { message_id, model: 'b', provider: 'p', ...more });
  await storeWith(t, {
    session_events: [
      piece('m1', { kind: 'thinking' }),
      piece('m1'),
      piece('m2'),
      { role: 'user', message_id: 'u' },
      request(5, null, { model: 'a' }),
      request(6, null, { model: '' }),
    ],
    tool_calls: [
      { message_id: 'm2' },
      { message_id: 'm1', ts_ms: 2 },
      { message_id: 'm1', ts_ms: 1 },
      { message_id: 'elsewhere' },
    ],
  });
  const usage = {
    inputTokens: 3,
    outputTokens: 4,
    reasoningTokens: 1,
    cacheReadTokens: 5,
    cacheWriteTokens: 2,
    cacheWrite5mTokens: 2,
    cacheWrite1hTokens: 0,
    providerTotalTokens: 9,
    reportedCostUsd: 0.25,
    accounting: 'per-message',
    hasInputTokens: true,
    hasOutputTokens: true,
    hasReasoningTokens: true,
    hasCacheReadTokens: true,
    hasCacheWriteTokens: true,
  };
  exactly(await zarvick.getSessionRequestsPage('claude', 's', { limit: 1 }), {
    contractVersion: 3,
    ...SESSION,
    requests: [
      {
        id: 1,
        ...SESSION,
        requestKey: 'request-id:r1',
        requestKeySource: 'request-id',
        messageIds: ['m1', 'm2'],
        model: 'b',
        provider: 'p',
        firstTsMs: 1,
        lastTsMs: 3,
        usage,
        toolUseIds: ['t3', 't2', 't1'],
        hasThinking: true,
        eventCount: 3,
        diagnostics: [],
      },
    ],
    nextCursor: { tsMs: 1, id: 1 },
  });
  exactly(await zarvick.getSessionUsage('claude', 's'), {
    contractVersion: 3,
    ...SESSION,
    usage,
    requestCount: 1,
    totalRequestCount: 3,
    accounting: ['per-message'],
    models: ['a', 'b'],
    firstTsMs: 1,
    lastTsMs: 6,
    diagnostics: [],
    overflowed: false,
  });
});

test('the summary groups events into requests as the requests page does', async (t) => {
  const output = (output_tokens) => ({ output_tokens });
  await storeWith(t, {
    session_events: [
      // Events of one request interleave with another's, repeat a message id, and lack a model or a usage.
      { message_id: 'm1', request_id: 'r1', model: 'b', token_json: output(1) },
      { message_id: 'm2', request_id: 'r2', model: 'a', token_json: output(2) },
      { message_id: 'm3', request_id: 'r1', token_json: output(1) },
      { message_id: 'm1', request_id: 'r1', model: 'b' },
      // An empty request id leaves the provider's message id as the key; two models make the request ambiguous.
      { message_id: 'm4', request_id: '', provider_message_id: 'p', model: 'd', token_json: output(4) },
      { message_id: 'm5', provider_message_id: 'p', model: 'c', token_json: output(4) },
      // No request without a message id, nor of another role.
      { message_id: '', request_id: 'r1', model: 'z', token_json: output(100) },
      { role: 'user', message_id: 'u', request_id: 'r1', token_json: output(100) },
    ],
  });
  const { requests } = await zarvick.getSessionRequestsPage('claude', 's');
  assert.deepEqual(
    requests.map((entry) => [entry.requestKey, entry.model, entry.diagnostics, entry.usage.outputTokens]),
    [
      ['request-id:r1', 'b', [], 1],
      ['request-id:r2', 'a', [], 2],
      ['provider-message-id:p', 'c', ['ambiguous-model'], 4],
    ],
  );
  const summary = await zarvick.getSessionUsage('claude', 's');
  assert.deepEqual(
    [summary.totalRequestCount, summary.requestCount, summary.models, summary.diagnostics, summary.usage.outputTokens],
    [3, 3, ['a', 'b', 'c'], ['ambiguous-model'], 7],
  );
  assert.deepEqual([summary.firstTsMs, summary.lastTsMs], [1, 6]);
});

test('requests of one time are neither skipped nor repeated across pages', async (t) => {
  await storeWith(t, { session_events: [7, 3, 3, 3].map((ts_ms, n) => request(n, null, { ts_ms })) });
  const pages = await allPages((after) => zarvick.getSessionRequestsPage('claude', 's', { limit: 2, after }));
  assert.deepEqual(
    pages.map((page) => ids(page.requests)),
    [
      [2, 3],
      [4, 1],
    ],
  );
});

test('a request lists its doubts as they were raised, and the summary in their fixed order', async (t) => {
  const copy = (n, source) => ({
    source,
    message_id: 'm',
    model: `m${n}`,
    provider: `p${n}`,
    token_json: { output_tokens: n },
  });
  await storeWith(t, {
    session_events: [
      copy(1, 'claude'),
      copy(2, 'claude'),
      request(3, '{oops'),
      request(4, { output_tokens: 1 }),
      copy(5, 'codex'),
    ],
  });
  const { requests } = await zarvick.getSessionRequestsPage('claude', 's');
  assert.deepEqual(
    requests.map((entry) => [entry.diagnostics, 'usage' in entry]),
    [
      [['unresolved-request-identity', 'ambiguous-model', 'ambiguous-provider', 'ambiguous-usage-copies'], false],
      [['unnormalizable-usage'], false],
      [[], true],
    ],
  );
  const summary = await zarvick.getSessionUsage('claude', 's');
  assert.deepEqual(summary.diagnostics, [
    'ambiguous-usage-copies',
    'unnormalizable-usage',
    'ambiguous-model',
    'ambiguous-provider',
    'unresolved-request-identity',
  ]);
  assert.deepEqual([summary.usage, summary.requestCount], [undefined, 1]);
  assert.equal((await zarvick.getSessionUsage('codex', 's')).usage.outputTokens, 5);
});

test('a total keeps only the figures that every request knows', async (t) => {
  const written = (count) => ({ cache_creation_input_tokens: count });
  const cases = [
    [
      [
        { input_tokens: 1, cost_usd: 1 },
        { input_tokens: 2, output_tokens: 3, cost_usd: 0.5 },
      ],
      { input: 3, output: 3, cost: 1.5 },
      [],
    ],
    [[{ reasoning_output_tokens: 1, total_tokens: 1 }, { total_tokens: 2 }], { total: 3 }, []],
    [[{ cost_usd: 1 }, { input_tokens: 0 }], { input: 0 }, ['partial-reported-cost']],
    [[split(2, 3), written(0)], { write: 5, write5m: 2, write1h: 3 }, []],
    [[split(2, 3), written(0), written(5)], { write: 10 }, ['partial-cache-write-split']],
    [[split(2)], { write: 2, write5m: 2 }, ['partial-cache-write-split']],
    [[{ input_tokens: 2 ** 53 - 1 }, { input_tokens: 1 }], undefined, ['count-not-representable']],
    [[`{"input_tokens":${U64_MAX}}`, { input_tokens: 1 }], undefined, [], 'overflowed'],
    [[{ cost_usd: 1e308 }, { cost_usd: 1e308 }], undefined, [], 'overflowed'],
  ];
  await storeWith(t, {
    session_events: cases.flatMap(([blobs], n) => blobs.map((blob, id) => request(id, blob, { session_id: `s${n}` }))),
  });
  for (const [n, [blobs, figures, diagnostics, overflowed]] of cases.entries()) {
    const summary = await zarvick.getSessionUsage('claude', `s${n}`);
    assert.deepEqual(
      [summary.usage && reported(summary.usage), summary.diagnostics, summary.overflowed, summary.requestCount],
      [figures, diagnostics, Boolean(overflowed), blobs.length],
      JSON.stringify(blobs),
    );
  }
});

const SESSIONS_WITHOUT_KEPT_SUMMARY = `SELECT count(*) FROM sessions s WHERE NOT EXISTS (
  SELECT 1 FROM session_usage_totals t WHERE t.source = s.source AND t.session_id = s.session_id)`;

test('a sync keeps the usage summary of every session, which answers as its events do', async (t) => {
  const box = sandbox(t);
  const sessions = seedSources(box);
  await zarvick.sync();
  assert.deepEqual(box.column(SESSIONS_WITHOUT_KEPT_SUMMARY), [0]);
  const answers = () =>
    Promise.all(sessions.map(({ source, sessionId }) => zarvick.getSessionUsage(source, sessionId)));
  const kept = await answers();
  assert.ok(
    kept.some(({ usage }) => usage),
    'some seeds report usage',
  );
  box.sql('DELETE FROM session_usage_totals');
  assert.deepEqual(await answers(), kept);
});

test("a write of a request's events drops the kept summary of the session it leaves or joins", async (t) => {
  const LAST_REQUEST = "(SELECT max(id) FROM session_events WHERE role = 'assistant' AND token_json IS NOT NULL)";
  const changes = [
    `UPDATE session_events SET token_json = '{"input_tokens":7000}' WHERE id = ${LAST_REQUEST}`,
    `UPDATE session_events SET model = 'other' WHERE id = ${LAST_REQUEST}`,
    `UPDATE session_events SET session_id = 'elsewhere' WHERE id = ${LAST_REQUEST}`,
    `DELETE FROM session_events WHERE id = ${LAST_REQUEST}`,
    inserts({
      session_events: [
        { session_id: 'claude-seed', message_id: 'new', request_id: 'new', token_json: { output_tokens: 5 } },
      ],
    }),
  ];
  for (const change of changes) {
    const box = sandbox(t);
    const sessionId = SEEDS.get('claude')(box);
    await zarvick.sync();
    const before = await zarvick.getSessionUsage('claude', sessionId);
    box.sql(change);
    const after = await zarvick.getSessionUsage('claude', sessionId);
    assert.notDeepEqual(after, before, change);
    box.sql('DELETE FROM session_usage_totals');
    assert.deepEqual(await zarvick.getSessionUsage('claude', sessionId), after, change);
  }
});

test('the next sync keeps the summary of a session whose events changed, and a rewrite that changes nothing keeps it', async (t) => {
  const box = sandbox(t);
  const sessionId = SEEDS.get('claude')(box);
  await zarvick.sync();
  const kept = () => box.rows('SELECT * FROM session_usage_totals');
  const settled = kept();
  box.sql('UPDATE session_events SET token_json = token_json, model = model, ts_ms = ts_ms');
  assert.deepEqual(kept(), settled);

  box.sql(
    inserts({
      session_events: [
        { session_id: sessionId, message_id: 'new', request_id: 'new', token_json: { output_tokens: 5 } },
      ],
    }),
  );
  await zarvick.sync();
  assert.deepEqual(box.column(SESSIONS_WITHOUT_KEPT_SUMMARY), [0]);
  const summary = await zarvick.getSessionUsage('claude', sessionId);
  box.sql('DELETE FROM session_usage_totals');
  assert.deepEqual(await zarvick.getSessionUsage('claude', sessionId), summary);
});

test('a store from before kept summaries gains them at its next sync, though nothing else changed', async (t) => {
  const box = sandbox(t);
  const sessionId = SEEDS.get('claude')(box);
  await zarvick.sync();
  const kept = await zarvick.getSessionUsage('claude', sessionId);
  box.sql(`DROP TABLE session_usage_totals; DROP TRIGGER session_usage_totals_insert;
    DROP TRIGGER session_usage_totals_delete; DROP TRIGGER session_usage_totals_update`);
  assert.deepEqual(await zarvick.getSessionUsage('claude', sessionId), kept);
  await zarvick.sync();
  assert.deepEqual(box.column(SESSIONS_WITHOUT_KEPT_SUMMARY), [0]);
  assert.deepEqual(await zarvick.getSessionUsage('claude', sessionId), kept);
});

test('a kept summary that is unreadable, of other rules or of another session leaves the answer to the events', async (t) => {
  const box = sandbox(t);
  const sessionId = SEEDS.get('claude')(box);
  await zarvick.sync();
  const kept = await zarvick.getSessionUsage('claude', sessionId);
  const text = (summary) => `'${JSON.stringify(summary)}'`;
  const damages = [
    "summary_json = '{'",
    `summary_json = ${text({ ...kept, sessionId: 'other' })}`,
    `summary_json = ${text({ ...kept, requestCount: 999 })}, format = format - 1`,
  ];
  for (const damage of damages) {
    box.sql(`UPDATE session_usage_totals SET ${damage}`);
    assert.deepEqual(await zarvick.getSessionUsage('claude', sessionId), kept, damage);
  }
  box.sql(
    `UPDATE session_usage_totals SET summary_json = ${text({ ...kept, requestCount: 999 })}, format = format + 1`,
  );
  assert.equal(
    (await zarvick.getSessionUsage('claude', sessionId)).requestCount,
    999,
    'a readable kept summary is used',
  );
});
