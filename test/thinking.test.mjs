// The sources whose formats keep an assistant's reasoning beside its answer, which they do not read.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as codebuddy from './fixtures/codebuddy.mjs';
import * as kimi from './fixtures/kimi.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const THOUGHT = 'Weigh the parcels first.';

/** Each writes one session whose assistant reasons, and then answers. */
const SOURCES = {
  'qwen-code': (box) =>
    qwen.writeTranscript(
      box,
      's',
      qwen.record('user', 'u', null, 0, qwen.parts('Price the zones')),
      qwen.record('assistant', 'a', 'u', 1, { ...qwen.parts({ text: THOUGHT, thought: true }, 'Done.') }),
    ),
  codebuddy: (box) =>
    codebuddy.writeTranscript(
      box,
      's',
      codebuddy.user('u', 0, 'Price the zones', { sessionId: 's' }),
      codebuddy.record('reasoning', 'r', 1, { content: [], rawContent: [{ type: 'reasoning_text', text: THOUGHT }] }),
      codebuddy.assistant('a', 1, 'Done.'),
    ),
  kimi: (box) =>
    kimi.writeSession(box, 's', [
      kimi.METADATA,
      kimi.message(0, 'user', 'Price the zones', { meta: { origin: { kind: 'user' } } }),
      kimi.message(1, 'assistant', [{ type: 'think', think: THOUGHT }, kimi.text('Done.')]),
    ]),
};

for (const [source, write] of Object.entries(SOURCES)) {
  test(`${source}: reasoning gives no event, and a search finds none of its words`, async (t) => {
    const box = sandbox(t);
    write(box);
    await zarvick.sync();
    assert.deepEqual(box.rows('SELECT role, kind, text FROM session_events ORDER BY ts_ms, id'), [
      ['user', 'text', 'Price the zones'],
      ['assistant', 'text', 'Done.'],
    ]);
    assert.deepEqual(await zarvick.search('parcels'), []);
    const [session] = await zarvick.listSessionCatalog();
    assert.deepEqual([session.firstPrompt, session.lastAssistantText], ['Price the zones', 'Done.']);
  });
}
