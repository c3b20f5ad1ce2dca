import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import {
  assistant,
  call,
  READ_ARGUMENTS,
  record,
  result,
  ROOT,
  seed,
  sessionId,
  START,
  user,
  writeTranscript,
} from '../fixtures/codebuddy.mjs';
import {
  checkPlugin,
  checkRefusals,
  discoveredPaths,
  eventRows,
  fingerprintOf,
  onlySession,
  pick,
  prompts,
  sha256,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { contentOf } from '../support/soundness.mjs';
import { zarvick } from '../support/zarvick.mjs';

const CODEBUDDY = { source: 'codebuddy', name: 'Codebuddy', seed };
const CATALOG = { cwd: '/src/shop', title: 'Menu', firstActivityMs: START, lastActivityMs: START + 4000 };

checkPlugin({
  ...CODEBUDDY,
  versionTag: 'codebuddy_jsonl_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'text', 'Let me look.'],
    ['assistant', 'tool_use', READ_ARGUMENTS],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['Read', 'menu.js', 0]],
  session: { ...CATALOG, firstPrompt: 'Price the café menu', lastAssistantText: 'Tea costs 4.' },
  shallow: { ...CATALOG, firstPrompt: undefined },
  usage: { inputTokens: 70, cacheReadTokens: 30, outputTokens: 20 },
  fingerprint: (box, file) => fingerprintOf([sessionId('seed'), sha256(fs.readFileSync(file))]),
  grow: (box, file) => (box.append(file, jsonl(user('u2', 5, 'zebra'))), 'zebra'),
  error: /CODEBUDDY_INVALID_RECORD: malformed JSONL/,
  partial: 'CODEBUDDY_INCOMPLETE_TRANSCRIPT',
});

const hello = (extra) => user('u1', 0, 'hi', extra);
const fork = (parentId) => ({ type: 'resend-fork-notice', parentId });
const invalid = (detail, ...records) => [records, `CODEBUDDY_INVALID_RECORD: ${detail}`];
const REDELIVERY = 'conflicting native ID redelivery';

checkRefusals({
  ...CODEBUDDY,
  write: (box, records, index) => writeTranscript(box, `bad-${index}`, records),
  cases: [
    invalid('no complete messages', { type: 'topic' }),
    invalid('missing type', '7'),
    invalid('timestamp must be integer milliseconds', hello(), { type: 'topic', timestamp: 1.5 }),
    invalid('timestamp must be integer milliseconds', hello({ timestamp: undefined })),
    invalid(REDELIVERY, hello(), assistant('a1', 1, 'so'), hello()),
    invalid(REDELIVERY, hello(), hello({ parentId: 'other' })),
    invalid(REDELIVERY, hello(), call('u1', 1)),
    invalid(REDELIVERY, assistant('a1', 0, 'so'), result('a1', 1)),
    invalid('text block has no text', hello({ content: [{ type: 'input_text' }] })),
    invalid('invalid native parent', hello({ logicalParentId: '' })),
    invalid('missing role', hello({ role: undefined })),
    invalid('invalid tool arguments', hello(), call('c1', 1, { arguments: '{' })),
    [[hello({ content: {} })], 'CODEBUDDY_UNSUPPORTED_CONTENT: message content must be string or blocks'],
    [[hello({ sessionId: 'other' })], 'CODEBUDDY_ID_MISMATCH: record belongs to another session'],
    [[hello(), { type: 'novel' }], 'CODEBUDDY_UNSUPPORTED_REPLAY: unrecognized native control fact'],
    [
      [hello({ parentId: 'u2' }), user('u2', 1, 'x', { parentId: 'u1' }), fork('u2')],
      'CODEBUDDY_INVALID_REPLAY: cyclic native parent chain',
    ],
    [[hello({ parentId: 'u2' }), user('u2', 1, 'x'), fork('u1')], 'CODEBUDDY_INVALID_REPLAY: unresolved native parent'],
    [
      [hello(), result('t1', 1, { output: { text: '<persisted-output>…' } })],
      'CODEBUDDY_UNSUPPORTED_RESULT: sidecar-only output',
    ],
    [[hello(), result('t1', 1, { output: null })], 'CODEBUDDY_UNSUPPORTED_RESULT: no native text result'],
  ],
});

test('only the active lane gives events and prompts, while every record gives a marker', async (t) => {
  const box = sandbox(t);
  const trunk = [
    hello(),
    assistant('a1', 1, 'one', { parentId: 'u1' }),
    assistant('a1', 1, 'one', { parentId: 'u1' }),
    user('u2', 2, 'old', { parentId: 'a1' }),
  ];
  const resent = (extra) => user('u3', 3, 'new', { parentId: 'a1', ...extra });
  const cases = [
    [[resent()], ['u2:0', 'u3:0'], ['old', 'new']],
    [[resent(), fork('u2'), { type: 'topic' }], ['u2:0'], ['old']],
    [[fork('a1'), resent()], ['u3:0'], ['new']],
    [[resent({ parentId: null, logicalParentId: 'a1', providerData: { contentFilterNotice: {} } })], ['u3:0'], ['new']],
    [[fork('u2'), fork('a1')], [], []],
  ];
  for (const [rest, uids, texts] of cases) {
    writeTranscript(box, 's', trunk, rest);
    await zarvick.sync();
    assert.deepEqual(eventRows(box, 'event_uid').flat(), ['u1:0', 'a1:0', 'a1:1', ...uids]);
    assert.deepEqual(prompts(box), ['hi', ...texts]);
    assert.deepEqual(
      box.column('SELECT marker_uid FROM session_markers ORDER BY 1'),
      [...trunk, ...rest].map((_, index) => `record:${index}`),
    );
  }
});

test('what CodeBuddy says to itself is neither an event nor a prompt', async (t) => {
  const box = sandbox(t);
  const resume = 'please continue from the summarized context above';
  const cases = [
    [false, user, 'x', { isCompacted: true }],
    [true, user, 'the first prompt', { isCompacted: true, isPtlRecovery: true }],
    [false, user, 'x', { teammateMessage: { from: 'b' } }],
    [false, user, 'x', { isAdditionalData: [] }],
    [false, user, 'x', { isMeta: true }],
    [false, user, 'x', { startsNewUserRequest: null }],
    [false, user, 'x', { startsNewUserRequest: true, compactType: '' }],
    [true, user, '<cb_summary>', { startsNewUserRequest: true, isMeta: true }],
    [false, user, '<cb_summary_ <cb_summary'],
    [true, user, '<cb_summary_ <teammate-messages'],
    [false, user, '<teammate-message from="b">'],
    [false, user, `<p data-role='compact-summary">`],
    [true, user, resume, { compactType: 'auto' }],
    [false, user, resume.replace('p', 'P'), { compactType: 'auto' }],
    [true, assistant, 'x', { skipRun: 0, isMeta: 'true' }],
    [false, assistant, 'x', { skipRun: 'yes' }],
    [false, assistant, 'x', { agent: 'compact' }],
  ];
  writeTranscript(
    box,
    's',
    cases.map(([, build, text, providerData], index) => build(`m${index}`, index, text, { providerData })),
  );
  await zarvick.sync();
  assert.deepEqual(
    eventRows(box, 'message_id').flat(),
    cases.flatMap(([visible], index) => (visible ? [`m${index}`] : [])),
  );
  assert.equal((await onlySession()).firstPrompt, 'the first prompt');
});

test('a result settles its call when it has failed or completed', async (t) => {
  const box = sandbox(t);
  const cases = [
    [{ content: 'denied', rawResponse: { is_error: true } }, ['denied', 'errored', 'tool_result.is_error'], 1],
    [{ error: 'late' }, ['tea: 4', 'errored', 'tool_status'], 1],
    [{ error: '' }, ['tea: 4', null, null], null],
  ];
  for (const [toolResult, facts, flag] of cases) {
    writeTranscript(
      box,
      's',
      hello(),
      call('c1', 1),
      result('t1', 2, { status: 'running', providerData: { toolResult } }),
    );
    await zarvick.sync();
    assert.deepEqual(eventRows(box, 'text, result_status, error_signal')[2], facts);
    assert.deepEqual(box.rows('SELECT args_json, is_error FROM tool_calls'), [[READ_ARGUMENTS, flag]]);
  }
});

test('a snapshot of the files between a reply and its call of the same id refuses nothing', async (t) => {
  const box = sandbox(t);
  const snapshot = { type: 'file-history-snapshot', id: 'snap', timestamp: START + 1000, snapshot: {} };
  writeTranscript(
    box,
    's',
    hello(),
    assistant('a1', 1, 'Let me look.', { parentId: 'u1' }),
    snapshot,
    call('a1', 1, { parentId: 'u1' }),
    result('t1', 2, { parentId: 'a1' }),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, kind'), [
    ['u1:0', 'text'],
    ['a1:0', 'text'],
    ['a1:1', 'tool_use'],
    ['t1:0', 'tool_result'],
  ]);
  assert.deepEqual(box.column('SELECT name FROM tool_calls'), ['Read']);
});

test('the title is the latest usable one of the best kind, and goes when there is none', async (t) => {
  const box = sandbox(t);
  const custom = (customTitle, timestamp) => ({ type: 'custom-title', customTitle, timestamp });
  const generated = (aiTitle) => ({ type: 'ai-title', aiTitle });
  const cases = [
    ['/compact', custom(' /compact '), custom(' '), generated('later')],
    [
      'carried',
      { type: 'session-meta', meta: { 'example.test/sessionTitle': [custom('carried', 9)] } },
      custom('older', 8),
    ],
    ['second', generated('first'), generated('second'), generated('(No content)')],
    ['tea', { type: 'topic', topic: 'tea' }, generated('<image_local_path>a.png</image_local_path>')],
    [undefined],
  ];
  for (const [title, ...records] of cases) {
    writeTranscript(box, 's', hello(), records);
    await zarvick.sync();
    assert.equal((await onlySession()).title, title);
  }
});

test('usage is refused when a counter is no count or the cache exceeds the prompt', async (t) => {
  const box = sandbox(t);
  const cached = (count) => ({ prompt_tokens_details: { cached_tokens: count } });
  const cases = [
    [{ prompt_tokens: 10, ...cached(11) }, undefined],
    [{ prompt_tokens: 10, ...cached(null) }, undefined],
    [cached(3), undefined],
    [{ total_tokens: 5, ...cached(3), completion_tokens_details: { reasoning_tokens: 2 } }, [0, 3, 2]],
  ];
  for (const [rawUsage, expected] of cases) {
    writeTranscript(box, 's', assistant('a1', 0, 'x', { providerData: { rawUsage } }));
    await zarvick.sync();
    const { usage } = await zarvick.getSessionUsage('codebuddy', sessionId('s'));
    assert.deepEqual(usage && [usage.inputTokens, usage.cacheReadTokens, usage.reasoningTokens], expected);
  }
});

test('a torn transcript is stored only while nothing else is', async (t) => {
  const box = sandbox(t);
  const file = writeTranscript(box, 's', hello(), assistant('a1', 1, 'one'));
  const unfinished = JSON.stringify(user('u2', 2, 'more'));
  const expect = async (texts, session) => {
    await zarvick.sync();
    assert.deepEqual(prompts(box), texts);
    assert.deepEqual(pick(await onlySession(), session), session);
  };
  box.append(file, unfinished.slice(0, 9));
  await expect(['hi'], { firstPrompt: 'hi', lastAssistantText: undefined });
  box.append(file, `${unfinished.slice(9)}\n{"type":`);
  await expect(['hi'], { lastActivityMs: START + 1000 });
  box.append(file, '"topic"}');
  await expect(['hi', 'more'], { lastActivityMs: START + 2000, lastAssistantText: 'one' });
});

test('the catalog read of a large transcript looks at its two ends and takes no title', async (t) => {
  const box = sandbox(t);
  const filler = record('summary', 's1', 99, { summary: 'x'.repeat(200_000) });
  writeTranscript(box, 'large', hello(), { type: 'topic', topic: 'early' }, filler, user('u2', 5, 'bye'));
  writeTranscript(box, 'one-line', filler);
  const untimed = writeTranscript(box, 'untimed', { type: 'topic' });
  const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: ['codebuddy'] });
  const found = Object.fromEntries(
    sessions.map((session) => [session.sessionId, [session.firstActivityMs, session.lastActivityMs, session.title]]),
  );
  assert.deepEqual(found, {
    [sessionId('large')]: [START, START + 5000, undefined],
    [sessionId('one-line')]: [undefined, undefined, undefined],
  });
  assert.deepEqual(diagnostics, [
    {
      source: 'codebuddy',
      locator: untimed,
      error: 'CODEBUDDY_INVALID_RECORD: no complete timed steps in bounded transcript',
    },
  ]);
});

test('transcripts lie directly in a project directory, and the root is part of their id', async (t) => {
  const box = sandbox(t);
  process.env.CODEBUDDY_CONFIG_DIR = box.path('cfg');
  const names = ['src-shop/a.jsonl', 'b.jsonl', 'src-shop/c.jsonl/d.jsonl', 'src-shop/e.JSONL', 'src-shop/.jsonl'];
  const [file] = names.map((name) => box.write(`cfg/projects/${name}`, jsonl(hello())));
  assert.deepEqual(await discoveredPaths('codebuddy'), [file]);
  assert.equal((await onlySession()).sessionId, sessionId('a', 'cfg/projects'));
});

test('in a home reached through a link, a fork syncs before its parent is written and ends as a cold sync', async (t) => {
  const box = sandbox(t);
  const link = `${box.home}-link`;
  fs.symlinkSync(box.home, link);
  t.after(() => fs.rmSync(link));
  const syncThroughLink = async (options = {}) => {
    const { code, stderr } = await box.spawn(`await zarvick.sync(${JSON.stringify(options)});`, {
      HOME: link,
      QUIET_SYNC_OUTPUT: '1',
    }).done;
    assert.equal(code, 0, stderr);
    assert.equal(stderr, '');
  };
  box.write(`${ROOT}/src-shop/kid.meta.json`, { forkedFrom: 'mom' });
  writeTranscript(box, 'kid', hello(), assistant('a1', 1, 'Hello.', { parentId: 'u1' }));
  await syncThroughLink();
  writeTranscript(box, 'mom', hello());
  await syncThroughLink();

  const cold = box.path('cold/zarvick.db');
  await syncThroughLink({ dbPath: cold });
  assert.deepEqual(contentOf(box.dbPath), contentOf(cold));
});
