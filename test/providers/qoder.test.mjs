import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { message, READ_CALL, record, result, ROOT, seed, START, text, writeTranscript } from '../fixtures/qoder.mjs';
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
import { zarvick } from '../support/zarvick.mjs';

const QODER = { source: 'qoder', name: 'Qoder', seed };
const CATALOG = {
  cwd: '/src/shop',
  title: 'Menu',
  firstPrompt: 'Price the café menu',
  firstActivityMs: START,
  lastActivityMs: START + 4000,
};

checkPlugin({
  ...QODER,
  versionTag: 'qoder_cli_1_1_v1',
  events: [
    ['user', 'text', 'Price the café menu'],
    ['assistant', 'thinking', 'Read it first.'],
    ['assistant', 'tool_use', canonical(READ_CALL)],
    ['tool_result', 'tool_result', 'tea: 4'],
    ['assistant', 'text', 'Tea costs 4.'],
  ],
  prompts: ['Price the café menu'],
  toolCalls: [['Read', 'menu.js', 0]],
  session: { ...CATALOG, lastAssistantText: 'Tea costs 4.' },
  shallow: CATALOG,
  fingerprint: (box, file) => fingerprintOf({ entries: readRecords(file), tail: [] }),
  grow: (box, file) => (box.append(file, jsonl(message('u3', 5, 'user', 'zebra'))), 'zebra'),
  error: /QODER_INVALID_RECORD: malformed complete JSONL record/,
  partial: 'QODER_PARTIAL_TAIL',
});

const opening = (extra) => message('u1', 0, 'user', 'hi', extra);
const invalid = (detail, ...records) => [records, `QODER_INVALID_RECORD: ${detail}`];

checkRefusals({
  ...QODER,
  write: (box, records, index) => writeTranscript(box, `bad-${index}`, records),
  cases: [
    [[], 'QODER_INCOMPLETE_HEADER: no terminated record within read limit'],
    [[record('summary'), opening()], 'QODER_UNSUPPORTED_SCHEMA: expected global CLI opening message'],
    [[opening({ version: '1.10.3' })], 'QODER_UNSUPPORTED_SCHEMA: expected global CLI 1.1.x transcript'],
    [[opening({ entrypoint: 'ide' })], 'QODER_UNSUPPORTED_SCHEMA: expected global CLI 1.1.x transcript'],
    invalid('mixed session IDs', opening(), record('summary', { sessionId: 'other' })),
    invalid('duplicate message UUID', opening(), opening()),
    invalid('message role mismatch', opening({ type: 'assistant' })),
    invalid('message content', message('u1', 0, 'user', null)),
    invalid('parentUuid', opening({ parentUuid: 7 })),
    invalid('missing message timestamp', opening({ timestamp: null })),
    invalid('timestamp must be integer milliseconds', opening({ timestamp: 1.5 })),
    invalid('timestamp type', opening(), record('summary', { timestamp: true })),
    invalid('missing/invalid tool_use_id', message('u1', 0, 'user', [result({ tool_use_id: '' })])),
  ],
});

test('a result settles its call only as far as it says, and is never a prompt', async (t) => {
  const box = sandbox(t);
  for (const [isError, facts, flag] of [
    [true, ['errored', 'is_error'], 1],
    [undefined, [null, null], null],
  ]) {
    const answer = message('u2', 2, 'user', [result({ is_error: isError }), text('aside')]);
    writeTranscript(
      box,
      's',
      opening(),
      message('a1', 1, 'assistant', [READ_CALL]),
      answer,
      record('summary', { summary: 'so far' }),
    );
    await zarvick.sync();
    assert.deepEqual(eventRows(box, 'event_uid, raw_kind, result_status, error_signal')[2], ['u2:0', 'user', ...facts]);
    assert.deepEqual(box.column('SELECT is_error FROM tool_calls'), [flag]);
  }
  assert.deepEqual(prompts(box), ['hi']);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, text, ts_ms FROM session_markers'), [
    ['3:summary', 'summary', 'so far', null],
  ]);
});

test('the catalog read grows its head to the opening record, and takes the title from the tail', async (t) => {
  const box = sandbox(t);
  const filler = record('note', { text: 'x'.repeat(300_000), timestamp: START + 99_000 });
  const title = (customTitle) => record('custom-title', { customTitle, timestamp: START + 5000 });
  writeTranscript(box, 's', message('u1', 0, 'user', 'y'.repeat(100_000)), title('early'), filler, title('late'));
  const oversized = box.write(`${ROOT}/p/huge.jsonl`, 'x'.repeat((8 << 20) + 1));
  const {
    sessions: [session],
    diagnostics,
    counters,
  } = await zarvick.discoverSessions({ sources: ['qoder'] });
  assert.deepEqual([session.title, session.lastActivityMs], ['late', START + 5000]);
  assert.deepEqual(diagnostics, [
    {
      source: 'qoder',
      locator: oversized,
      error: 'QODER_OVERSIZED_OPENING_RECORD: no terminated opening record within 8 MiB',
    },
  ]);
  assert.deepEqual([counters.bytesRead, counters.recordsInspected], [(8 << 20) + 65_536 + 5 * 8192 + 65_536, 3]);
});

test('a record of the tail without this session id mixes sessions', async (t) => {
  const box = sandbox(t);
  const filler = record('note', { text: 'x'.repeat(300_000) });
  const cases = [{ sessionId: undefined }, { sessionId: 7 }, { sessionId: 'other' }];
  const files = cases.map((extra, index) =>
    writeTranscript(box, `s${index}`, opening(), filler, record('note', extra)),
  );
  const { sessions, diagnostics } = await zarvick.discoverSessions({ sources: ['qoder'] });
  assert.deepEqual(sessions, []);
  assert.deepEqual(
    diagnostics.sort((a, b) => a.locator.localeCompare(b.locator)),
    files.map((locator) => ({ source: 'qoder', locator, error: 'QODER_INVALID_RECORD: mixed session IDs' })),
  );
});

test('only plain files directly in a project directory are transcripts', async (t) => {
  const box = sandbox(t);
  process.env.QODER_CONFIG_DIR = '~/q';
  const [file] = ['p/a.jsonl', 'b.jsonl', 'p/sub/c.jsonl', 'p/d.JSONL', 'p/.jsonl'].map((name) =>
    box.write(`q/projects/${name}`, jsonl(opening())),
  );
  fs.symlinkSync(file, box.path('q/projects/p/link.jsonl'));
  fs.symlinkSync('p', box.path('q/projects/linked'));
  assert.deepEqual(await discoveredPaths('qoder'), [file]);
});
