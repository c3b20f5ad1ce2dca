import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {
  lines,
  parts,
  READ_CALL,
  READ_RESPONSE,
  record,
  seed,
  sessionIdOf,
  START,
  writeTranscript,
} from '../fixtures/qwen-code.mjs';
import {
  canonical,
  checkPlugin,
  checkRefusals,
  eventRows,
  fingerprintOf,
  onlySession,
  prompts,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const source = 'qwen-code';
const QWEN = { source, name: 'Qwen Code', seed };
const CATALOG = { firstPrompt: 'Price the café menu', firstActivityMs: START, lastActivityMs: START + 4000 };

checkPlugin({
  ...QWEN,
  versionTag: 'qwen_code_transcript_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'text', 'Let me look.'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
    ['tool_result', 'tool_result', '{"output":"tea: 4"}'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['read_file', null, 0]],
  session: { ...CATALOG, cwd: '/src/shop', gitBranch: 'main', title: 'Menu', lastAssistantText: 'Tea costs 4.' },
  shallow: { ...CATALOG, cwd: undefined, title: undefined },
  usage: { inputTokens: 6, cacheReadTokens: 4, outputTokens: 3, providerTotalTokens: 13 },
  fingerprint: (box, file) => fingerprintOf([sessionIdOf('qwen-seed'), sha256(fs.readFileSync(file))]),
  grow: (box, file) => (box.append(file, lines('qwen-seed', record('user', 'u2', 's1', 5, parts('zebra')))), 'zebra'),
  error: /QWEN_CODE_INVALID_RECORD: malformed JSONL/,
  partial: /QWEN_CODE_PARTIAL_REPLACEMENT_DEFERRED: existing evidence retained/,
});

const opening = (extra) => record('user', 'u1', null, 0, { ...parts('hi'), ...extra });
const invalid = (detail, ...records) => [records, `QWEN_CODE_INVALID_RECORD: ${detail}`];
const artifact = (uuid) => record('system', uuid, null, 9, { subtype: 'session_artifact_event' });

checkRefusals({
  ...QWEN,
  write: (box, records, index) => writeTranscript(box, `bad-${index}`, records),
  cases: [
    invalid('no complete records', ' \f'),
    invalid('uuid missing or invalid', '5'),
    invalid('cwd missing or invalid', opening({ cwd: '' })),
    invalid('invalid parentUuid', opening({ parentUuid: undefined })),
    invalid('unknown record type', opening({ type: 'note' })),
    invalid('invalid timestamp', opening({ timestamp: '2026-01-13' })),
    invalid('message.parts must be array', opening({ message: null })),
    invalid('conflicting UUID fragments', opening(), opening({ parentUuid: 'x' })),
    invalid('parent cycle', opening({ parentUuid: 'a1' }), record('assistant', 'a1', 'u1', 1)),
    [[opening({ parentUuid: '' })], 'QWEN_CODE_INCOMPLETE_CHAIN: parent record missing'],
    [[opening({ provenance: 5 })], 'QWEN_CODE_UNSUPPORTED_PROVENANCE: user/assistant record lacks native provenance'],
    [[opening({ subtype: 'managed_session_start', uuid: '' })], 'QWEN_CODE_UNSUPPORTED_MANAGED'],
    [[opening({ sessionId: 'other' })], 'QWEN_CODE_ID_MISMATCH: filename and native session disagree'],
    [[artifact('x')], 'QWEN_CODE_NO_CONVERSATION: only non-conversation artifacts recorded'],
  ],
});

test('a rewind leaves only the markers of the abandoned branch, and an empty title clears the stored one', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const untitled = record('system', 's2', 'a9', 7, { subtype: 'custom_title', systemPayload: { customTitle: '' } });
  box.append(
    (await onlySession()).rawPath,
    lines('qwen-seed', record('assistant', 'a9', 'u1', 6, parts('No.')), untitled, artifact('x')),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, parent_id, text'), [
    ['u1:0', null, 'Price the café menu'],
    ['a9:0', 'u1', 'No.'],
  ]);
  assert.deepEqual(box.rows('SELECT count(*) FROM tool_calls UNION ALL SELECT count(*) FROM session_markers'), [
    [0],
    [8],
  ]);
  const { title, lastAssistantText, lastActivityMs } = await onlySession();
  assert.deepEqual([title, lastAssistantText, lastActivityMs], [undefined, 'No.', START + 7000]);
});

test('fragments merge into one message at their latest time, with the first model and the last usage', async (t) => {
  const box = sandbox(t);
  writeTranscript(
    box,
    's',
    record('assistant', 'a', null, 1, { model: 'first', usageMetadata: { totalTokenCount: 1 } }),
    record('assistant', 'a', null, 3, { ...parts('one', { functionCall: { name: 'no id' } }), model: 'second' }),
    record('assistant', 'a', null, 2, { ...parts({ functionCall: READ_CALL }), usageMetadata: { totalTokenCount: 2 } }),
    record('tool_result', 'r', 'a', 4, {
      ...parts({ functionResponse: READ_RESPONSE }),
      toolCallResult: { status: 'cancelled' },
    }),
    record('assistant', 'b', 'r', 5, {
      ...parts({ text: 'Hm.', thought: true }),
      usageMetadata: { cachedContentTokenCount: 5 },
    }),
  );
  await zarvick.sync();
  assert.deepEqual(eventRows(box, `event_uid, ts_ms - ${START}, model, token_json, result_status, text IS NULL`), [
    ['a:0', 3000, 'first', '{"totalTokenCount":2}', null, 0],
    ['a:2', 3000, 'first', '{"totalTokenCount":2}', null, 0],
    ['r:0', 4000, null, null, null, 0],
    ['b:0', 5000, null, '{"cachedContentTokenCount":5}', null, 1],
  ]);
  assert.deepEqual(box.column('SELECT is_error FROM tool_calls'), [null]);
  assert.deepEqual(box.column('SELECT marker_uid FROM session_markers ORDER BY id'), [
    'raw:a:0',
    'raw:a:1',
    'raw:a:2',
    'raw:r:0',
    'raw:b:0',
  ]);
  assert.equal((await zarvick.getSessionUsage(source, sessionIdOf('s'))).usage.cacheReadTokens, 5);
});

test('a prompt is what the user typed, without what a hook added', async (t) => {
  const box = sandbox(t);
  const context = '<qwen:user-prompt-submit-context>\nbranch: main\n</qwen:user-prompt-submit-context>';
  const cases = [
    [parts('hello', ` ${context}\n`), 'hello'],
    [parts(context), context],
    [parts('twice', `${context}\n${context}`), `twice\n${context}\n${context}`],
    [{ ...parts('expanded', context), systemPayload: { displayText: '/typed' } }, '/typed'],
    [{ ...parts('expanded'), systemPayload: { displayText: '/hooked', hookContext: '' } }, '/hooked'],
    [{ ...parts('plain'), systemPayload: { displayText: 'unused' } }, 'plain'],
    [{ ...parts('all', context), systemPayload: null }, `all\n${context}`],
    [{ ...parts('notice'), subtype: null }],
    [{ ...parts('injected'), provenance: 'system' }],
  ];
  writeTranscript(
    box,
    's',
    cases.map(([extra], n) => record('user', `u${n}`, n === 0 ? null : `u${n - 1}`, n, extra)),
  );
  await zarvick.sync();
  assert.deepEqual(
    prompts(box),
    cases.flatMap(([, prompt]) => prompt ?? []),
  );
});

test('an unfinished transcript is written only while nothing is stored, and a complete last line needs no line feed', async (t) => {
  const box = sandbox(t);
  const file = writeTranscript(box, 's', opening());
  const last = lines('s', record('user', 'u2', 'u1', 1, parts('more'))).trimEnd();
  box.append(file, last.slice(0, 30));
  await zarvick.discoverSessions();
  const { diagnostics } = await zarvick.hydrateSession({ source, sessionId: sessionIdOf('s') });
  assert.equal(diagnostics.filter(({ code }) => code === 'QWEN_CODE_INCOMPLETE_TRANSCRIPT').length, 1);
  assert.deepEqual(prompts(box), ['hi']);
  box.append(file, last.slice(30));
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['hi', 'more']);
});

test('a transcript longer than the head is listed bare, and then keeps what a sync has stored', async (t) => {
  const box = sandbox(t);
  const prompt = 'y'.repeat(200_000);
  writeTranscript(box, 's', opening(parts(prompt)), record('assistant', 'a', 'u1', 1, parts('ok')));
  const {
    sessions: [bare],
    counters,
  } = await zarvick.discoverSessions({ sources: [source] });
  assert.deepEqual([bare.firstPrompt, bare.lastActivityMs], [undefined, undefined]);
  assert.deepEqual([counters.bytesRead, counters.recordsInspected], [65_536 + 65_537, 1]);
  box.append(bare.rawPath, '\n');
  await zarvick.sync();
  const { firstPrompt, lastActivityMs } = await onlySession();
  assert.ok(firstPrompt === prompt && lastActivityMs === START + 1000);
});

test('the root follows the environment, and is part of the session id', async (t) => {
  const box = sandbox(t);
  const cases = [
    [{ QWEN_HOME: '~\\q/x\\..', QWEN_RUNTIME_DIR: '' }, 'q'],
    [{ QWEN_HOME: '~/q', QWEN_RUNTIME_DIR: path.relative(process.cwd(), box.path('run')) }, 'run'],
  ];
  for (const [variables, directory] of cases) {
    Object.assign(process.env, variables);
    for (const name of ['chats/s.jsonl', 'chats/t.JSONL', 'u.jsonl'])
      box.write(`${directory}/projects/p/${name}`, lines('s', opening()));
    const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: [source] });
    assert.deepEqual(
      [sessions.map(({ sessionId }) => sessionId), diagnostics],
      [[sessionIdOf('s', `${directory}/projects/p`)], []],
    );
  }
});

test('an unfinished copy of a stored transcript is deferred in silence, and collides once it is complete', async (t) => {
  const box = sandbox(t);
  const file = writeTranscript(box, 's', opening());
  await zarvick.sync();
  const original = box.write('elsewhere/s.jsonl', '');
  box.sql(`UPDATE sessions SET raw_path = '${original}'`);
  box.append(file, '{"uuid":');
  assert.deepEqual(await syncWarnings(box), []);
  writeTranscript(box, 's', opening(parts('again')));
  assert.match((await syncWarnings(box))[0], /QWEN_CODE_ID_COLLISION/);
});

test('a directory named like a transcript fails the listing', async (t) => {
  const box = sandbox(t);
  const directory = path.join(writeTranscript(box, 's', opening()), '../x.jsonl');
  fs.mkdirSync(directory);
  const { sessions, diagnostics } = await zarvick.discoverSessions();
  assert.deepEqual([sessions, diagnostics], [[], [{ source, error: `${directory} is not a regular file` }]]);
});
