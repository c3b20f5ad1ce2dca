import assert from 'node:assert/strict';
import test from 'node:test';

import * as codebuddy from './fixtures/codebuddy.mjs';
import * as kimi from './fixtures/kimi.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const THOUGHT = 'Weigh the zones first.';
const BLANKS = [' \n', ''];

/** Each writes one session whose assistant reasons readably once, blankly twice, and then answers. */
const SOURCES = {
  'qwen-code': (box) =>
    qwen.writeTranscript(
      box,
      's',
      qwen.record('user', 'u', null, 0, qwen.parts('Price the zones')),
      qwen.record('assistant', 'a', 'u', 1, {
        ...qwen.parts(...[THOUGHT, ...BLANKS].map((text) => ({ text, thought: true })), 'Done.'),
        model: 'qwen3-coder',
      }),
    ),
  codebuddy: (box) => {
    const reasoning = (id, text) =>
      codebuddy.record('reasoning', id, 1, { content: [], rawContent: [{ type: 'reasoning_text', text }] });
    codebuddy.writeTranscript(
      box,
      's',
      codebuddy.user('u', 0, 'Price the zones', { sessionId: 's' }),
      reasoning('r1', THOUGHT),
      ...BLANKS.map((text, n) => reasoning(`r${n + 2}`, text)),
      codebuddy.assistant('a', 1, 'Done.'),
    );
  },
  kimi: (box) =>
    kimi.writeSession(box, 's', [
      kimi.METADATA,
      kimi.message(0, 'user', 'Price the zones', { meta: { origin: { kind: 'user' } } }),
      kimi.message(1, 'assistant', [
        ...[THOUGHT, ...BLANKS].map((think) => ({ type: 'think', think })),
        kimi.text('Done.'),
      ]),
    ]),
};

for (const [source, write] of Object.entries(SOURCES)) {
  test(`${source}: readable reasoning is a thinking event, and blank reasoning is none`, async (t) => {
    const box = sandbox(t);
    write(box);
    await zarvick.sync();
    assert.deepEqual(box.rows('SELECT role, kind, text FROM session_events ORDER BY ts_ms, id'), [
      ['user', 'text', 'Price the zones'],
      ['assistant', 'thinking', THOUGHT],
      ['assistant', 'text', 'Done.'],
    ]);
    const [session] = await zarvick.listSessionCatalog();
    assert.deepEqual([session.firstPrompt, session.lastAssistantText], ['Price the zones', 'Done.']);
    assert.deepEqual(box.column('SELECT prompt FROM history'), ['Price the zones']);
  });
}
