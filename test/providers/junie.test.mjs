import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { block, entry, prompt, record, ROOT, seed, START, writeIndex, writeJournal } from '../fixtures/junie.mjs';
import {
  checkPlugin,
  checkRefusals,
  eventRows,
  onlySession,
  pick,
  prompts,
  provokeSweep,
  sha256,
  syncWarnings,
} from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { zarvick } from '../support/zarvick.mjs';

const JUNIE = { source: 'junie', name: 'Junie', seed };
const KEY = { source: 'junie', sessionId: 's' };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START - 500,
  lastActivityMs: START + 9000,
};

const discover = (options) => zarvick.discoverSessions({ sources: ['junie'], ...options });
const fingerprint = (...parts) => `sha256:${sha256(Buffer.concat(parts.map((part) => Buffer.from(part))))}`;

checkPlugin({
  ...JUNIE,
  versionTag: 'junie_3110_7_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'tool_use', 'Open menu.js'],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['Read', null, 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: (box, file) => fingerprint(fs.readFileSync(file), fs.readFileSync(box.path(ROOT, 'index.jsonl'))),
  grow: (box, file) => (box.append(file, jsonl(prompt(6, 'zebra'))), 'zebra'),
  error: /JUNIE_INVALID_RECORD: line 1/,
  tear: (box, file) => box.append(file, JSON.stringify(prompt(6, 'unterminated'))),
  partial: 'JUNIE_INCOMPLETE_JOURNAL',
});

const invalid = (detail, bad) => [['', bad], `Junie event line 2: JUNIE_INVALID_RECORD: ${detail}`];
const fromAgent = (event) => record('SessionA2uxEvent', 0, { event });

checkRefusals({
  ...JUNIE,
  write: (box, records, index) => writeJournal(box, `bad-${index}`, records),
  cases: [
    [[' '], 'JUNIE_EMPTY_JOURNAL: no readable persisted events'],
    invalid('missing kind', '7'),
    invalid('missing timestampMs', { kind: 'Other', timestampMs: 1.5 }),
    invalid('nonpositive timestampMs', { kind: 'Other', timestampMs: 0 }),
    invalid('missing event', fromAgent(undefined)),
    invalid('missing state', fromAgent(null)),
    invalid('missing agentEvent', fromAgent({ state: '' })),
    invalid('missing result', block(0, 'Result', { text: 'hi' })),
    invalid('missing prompt', prompt(0, null)),
    invalid('requestId', prompt(0, 'hi', { requestId: '' })),
  ],
});

test('only delivered prompts and the last state of each block become events', async (t) => {
  const box = sandbox(t);
  writeJournal(box, 's', [
    prompt(0, 'queued', { delivery: 'Queued' }),
    prompt(0, 'elsewhere', { channel: 'Ide' }),
    prompt(1, 'sent', { requestId: null, delivery: null }),
    block(2, 'Markdown', { stepId: 'a', text: 'draft' }),
    block(3, 'Markdown', { stepId: 'a', text: 'other task', taskId: 't2' }),
    block(4, 'Markdown', { stepId: 'a', text: 'final' }),
    block(5, 'Result', { stepId: 'a', result: 'other kind' }),
    block(6, 'Result', { result: 'no step' }),
    block(7, 'Tool', { text: 'no step' }),
  ]);
  await zarvick.sync();
  const uid = (index) => `journal:${String(index).padStart(20, '0')}`;
  assert.deepEqual(eventRows(box, 'event_uid, message_id, raw_kind, text'), [
    [`${uid(2)}:text`, uid(2), 'UserPromptEvent', 'sent'],
    [`${uid(4)}:text`, 'a', 'MarkdownBlockUpdatedEvent', 'other task'],
    [`${uid(5)}:text`, 'a', 'MarkdownBlockUpdatedEvent', 'final'],
    [`${uid(6)}:text`, 'a', 'ResultBlockUpdatedEvent', 'other kind'],
    [`${uid(7)}:text`, uid(7), 'ResultBlockUpdatedEvent', 'no step'],
  ]);
  assert.deepEqual(prompts(box), ['sent']);
  assert.deepEqual(
    box.rows(`SELECT kind, subkind FROM session_markers WHERE marker_uid IN ('${uid(0)}', '${uid(8)}') ORDER BY id`),
    [
      ['provider_event', 'UserPromptEvent'],
      ['a2ux', 'ToolBlockUpdatedEvent'],
    ],
  );

  const before = box.dump();
  provokeSweep(box);
  await zarvick.sync();
  assert.deepEqual(box.dump(), before);
});

test("a tool block's status decides its call and its output", async (t) => {
  const box = sandbox(t);
  const statuses = [
    ['COMPLETED', 0, 'completed', null],
    ['REJECTED', 1, 'errored', 'tool_status'],
    ['CANCELED', 1, 'cancelled', 'tool_status'],
    ['IN_PROGRESS', null, 'running', null],
    ['PAUSED', null, 'unknown', null],
  ];
  for (const [status, isError, ...facts] of statuses) {
    writeJournal(box, 's', [block(0, 'Tool', { stepId: 'a', text: 'ls', output: 'menu.js', status })]);
    await zarvick.sync();
    assert.deepEqual(box.rows('SELECT name, args_json, is_error FROM tool_calls'), [['Junie tool', '{}', isError]]);
    const output = eventRows(box, 'tool_use_id, event_source, payload_bytes, result_status, error_signal')[1];
    assert.deepEqual(output, ['a', 'function_call_output', 7, ...facts]);
  }
});

test('a session keeps its directory when it leaves the index, but not when its entry has none', async (t) => {
  const box = sandbox(t);
  const file = writeJournal(box, 's', [prompt(0, 'hi')]);
  const directories = () =>
    box.rows(
      'SELECT s.cwd, e.cwd AS of_event, e.project_key IS NULL FROM sessions s JOIN session_events e USING (session_id)',
    );
  writeIndex(box, entry('s'));
  await zarvick.sync();

  box.append(file, '{"kind":');
  await zarvick.hydrateSession(KEY);
  writeJournal(box, 's', [prompt(0, 'hi')]);
  writeIndex(box, entry('other'));
  await zarvick.hydrateSession(KEY);
  await zarvick.sync();
  assert.deepEqual(directories(), [['/src/shop', '/src/shop', 0]]);

  writeIndex(box, entry('s', { projectDir: null }));
  await zarvick.sync();
  assert.deepEqual(directories(), [[null, null, 1]]);
});

test('a session that is found at another journal is no longer known in full', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  process.env.HOME = box.path('moved');
  box.remove(ROOT);
  writeJournal(box, 'junie-seed', [prompt(0, 'hi')], `moved/${ROOT}`);
  const {
    sessions: [session],
  } = await discover({ dbPath: box.dbPath });
  assert.deepEqual([session.discoveryState, session.cwd], ['shallow', undefined]);
});

test('an index that cannot be used is reported by hydration, and is part of the stamp', async (t) => {
  const box = sandbox(t);
  const journal = fs.readFileSync(writeJournal(box, 's', [prompt(0, 'hi')]));
  await discover();
  const invalidIndex = jsonl(entry('s'), entry('other', { createdAt: 1.5 }));
  const beingWritten = `${jsonl(entry('s'))}{"sessionId":`;
  const TOO_LARGE = 'JUNIE_INDEX_TOO_LARGE';
  const cases = [
    [invalidIndex, ['JUNIE_INVALID_INDEX'], [invalidIndex, 'JUNIE_INVALID_INDEX'], undefined],
    [' '.repeat((8 << 20) + 1), [TOO_LARGE], [TOO_LARGE, TOO_LARGE, [1, 0, 128, 0, 0, 0, 0, 0]], undefined],
    [beingWritten, [], [beingWritten], 'Menu'],
  ];
  for (const [index, codes, hashed, title] of cases) {
    box.write(`${ROOT}/index.jsonl`, index);
    const { diagnostics, indexedThrough } = await zarvick.hydrateSession(KEY);
    assert.deepEqual(
      diagnostics.map(({ code }) => code).filter((code) => code.startsWith('JUNIE')),
      codes,
    );
    assert.equal(indexedThrough.sourceStamp, `junie_3110_7_v1:${fingerprint(journal, ...hashed)}`);
    assert.equal((await onlySession()).title, title);
  }
});

test('a repeated entry and a linked directory cost only their own session', async (t) => {
  const box = sandbox(t);
  const [, repeated] = ['s', 'twice'].map((name) => writeJournal(box, name, [prompt(0, name)]));
  writeIndex(box, entry('twice'), entry('s'), entry('twice'));
  fs.symlinkSync('s', box.path(ROOT, 'link'));
  const warnings = await syncWarnings(box);
  assert.ok(warnings.includes(`Junie ${repeated}: JUNIE_INVALID_INDEX: duplicate native session ID`));
  assert.ok(warnings.includes(`Junie ${box.path(ROOT, 'link')}: JUNIE_INVALID_PATH: symlinked session directory`));
  assert.deepEqual(prompts(box), ['s']);
});

test('under JUNIE_HOME ids name their root, and a limit takes the latest journals', async (t) => {
  const box = sandbox(t);
  process.env.JUNIE_HOME = box.path('j');
  ['a', 'b', 'c'].forEach((name, index) =>
    fs.utimesSync(writeJournal(box, name, [prompt(0, name)], 'j/sessions'), 1, [5, 9, 7][index]),
  );
  const { sessions, counters } = await discover({ limit: 1 });
  assert.deepEqual(
    sessions.map(({ sessionId }) => sessionId),
    [`root:${sha256(box.path('j/sessions'))}:b`],
  );
  assert.equal(counters.candidatesEnumerated, 1);
});

test('the catalog read takes the index once, and from the stored row what a head does not hold', async (t) => {
  const box = sandbox(t);
  const records = [record('Note', 1, { text: 'x'.repeat(70_000) }), prompt(2, 'beyond the head')];
  for (const name of ['s', 'unlisted']) writeJournal(box, name, records);
  const index = writeIndex(box, entry('s'));
  const { counters } = await discover();
  assert.deepEqual(
    [counters.filesOpened, counters.bytesRead, counters.recordsInspected],
    [3, 2 * 65_537 + fs.statSync(index).size, 0],
  );

  box.remove(`${ROOT}/unlisted`);
  await zarvick.sync();
  box.remove(index);
  const expected = { ...CATALOG, firstPrompt: 'beyond the head' };
  assert.deepEqual(pick((await discover()).sessions[0], expected), expected);
});
