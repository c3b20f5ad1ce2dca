import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import {
  answer,
  enveloped,
  prompt,
  seed,
  sessionIdOf,
  START,
  step,
  writeTranscript,
} from '../fixtures/antigravity.mjs';
import {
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

const ANTIGRAVITY = { source: 'antigravity', name: 'Antigravity', seed };
const CATALOG = {
  cwd: undefined,
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 3000,
};
const FULL = { name: 'transcript_full.jsonl' };

const texts = (box) => eventRows(box, 'text').flat();

checkPlugin({
  ...ANTIGRAVITY,
  versionTag: 'antigravity_transcript_v2',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: (box, file) => fingerprintOf([sessionIdOf('seed'), 'transcript.jsonl', sha256(fs.readFileSync(file))]),
  grow: (box, file) => (box.append(file, JSON.stringify(prompt(4, 4, 'zebra'))), 'zebra'),
  error: /ANTIGRAVITY_INVALID_RECORD: malformed JSONL/,
  partial: 'ANTIGRAVITY_INCOMPLETE_TRANSCRIPT',
});

const invalid = (detail, ...steps) => [steps, `ANTIGRAVITY_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...ANTIGRAVITY,
  write: (box, steps, index) => writeTranscript(box, `bad-${index}`, steps, FULL),
  cases: [
    invalid('no complete steps', ' \t'),
    invalid('step_index must be nonnegative integer', '[]'),
    invalid('created_at missing or invalid', step(0, 0, { created_at: 5 })),
    invalid('invalid created_at', step(0, 0, { created_at: '2026-01-08' })),
    invalid('status missing or invalid', step(0, 0, { status: '' })),
    invalid('content must be text', step(0, 0, { content: null })),
    invalid('media must be array', step(0, 0, { media: {} })),
    invalid('is_truncated must be boolean', step(0, 0, { is_truncated: 'true' })),
    invalid('duplicate step_index', step(0, 0), step(0, 0)),
    invalid('full transcript declares truncation', step(0, 0, { truncated_fields: ['content'] })),
  ],
});

test('turns follow the numbers of their steps, and only an exact envelope is taken off', async (t) => {
  const box = sandbox(t);
  const root = '.gemini/antigravity-cli/brain';
  const steps = [
    answer(10, 0, enveloped('quoted')),
    prompt(2, 0, enveloped('undated', 'noon')),
    prompt(1, 0, enveloped('failed'), { status: 'ERROR' }),
    answer(11, 0, 'broken', { status: 'ERROR' }),
  ];
  writeTranscript(box, 'c', steps, { root });
  await zarvick.discoverSessions();
  await zarvick.hydrateSession({ source: 'antigravity', sessionId: sessionIdOf('c', root) });
  assert.deepEqual(eventRows(box, 'event_uid, message_id, raw_kind, text'), [
    ['step:1:0', 'step:1', 'USER_INPUT', 'failed'],
    ['step:2:0', 'step:2', 'USER_INPUT', enveloped('undated', 'noon')],
    ['step:10:0', 'step:10', 'PLANNER_RESPONSE', enveloped('quoted')],
  ]);
  assert.equal((await onlySession()).firstPrompt, enveloped('undated', 'noon'));
  assert.deepEqual(box.column('SELECT count(*) FROM session_markers'), [4]);
});

test('a turn waits for an open one of its time, unless it is stored already', async (t) => {
  const box = sandbox(t);
  const states = [
    ['RUNNING', 'early', ['first', 'later']],
    ['DONE', 'early', ['first', 'answer', 'early', 'later']],
    ['RUNNING', 'edited', ['first', 'answer', 'edited', 'later']],
  ];
  for (const [status, sameTime, stored] of states) {
    writeTranscript(box, 'c', [
      prompt(0, 1, 'first'),
      answer(1, 1, 'answer', { status }),
      answer(2, 1, sameTime),
      prompt(3, 2, 'later'),
    ]);
    await syncWarnings(box);
    assert.deepEqual(texts(box), stored);
  }
});

test('the full transcript takes over from a truncated compact one, and only a whole one prunes', async (t) => {
  const box = sandbox(t);
  const compact = writeTranscript(box, 'c', [
    prompt(0, 0, 'hi'),
    answer(1, 1, 'long…', { is_truncated: true }),
    prompt(2, 2, 'undone'),
  ]);
  await zarvick.sync();
  assert.deepEqual([texts(box), (await onlySession()).rawPath], [['hi', 'undone'], compact]);

  const full = writeTranscript(box, 'c', [prompt(0, 0, 'hi'), answer(1, 1, 'long answer')], FULL);
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual([texts(box), prompts(box), (await onlySession()).rawPath], [['hi', 'long answer'], ['hi'], full]);

  box.remove(full);
  await zarvick.sync();
  assert.deepEqual([texts(box), (await onlySession()).rawPath], [['hi', 'long answer', 'undone'], compact]);
});

test('the catalog read makes do with what its two windows hold', async (t) => {
  const box = sandbox(t);
  const long = prompt(0, 0, 'x'.repeat(200_000));
  writeTranscript(box, 'with-tail', [long, prompt(1, 9, 'in the tail')]);
  writeTranscript(box, 'one-step', [long]);
  const locator = writeTranscript(box, 'noise', ['x'.repeat(200_000)]);
  const { diagnostics, counters } = await zarvick.discoverSessions({ sources: ['antigravity'] });
  assert.deepEqual(
    box.rows('SELECT first_prompt, first_activity_ms, last_activity_ms FROM sessions ORDER BY session_id'),
    [
      [null, null, null],
      [null, null, START + 9000],
    ],
  );
  const error = 'ANTIGRAVITY_INVALID_RECORD: no complete timed steps in bounded transcript';
  assert.deepEqual(diagnostics, [{ source: 'antigravity', locator, error }]);
  assert.deepEqual([counters.bytesRead, counters.recordsInspected], [3 * (65_536 + 65_537), 1]);
});
