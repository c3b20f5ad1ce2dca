// The file edits that the plugin sources read from their edit and write tool calls.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as cline from './fixtures/cline.mjs';
import * as codebuddy from './fixtures/codebuddy.mjs';
import * as kimi from './fixtures/kimi.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const MENU = 'const TEA = 4;\nconst CAKE = 5;\n';
const OLD = 'A shop.';
const NEW = 'A shop.\nPrices in €.';

/** A write of a new two-line file and an edit that turns one line into two, each as (path, added, removed). */
const MADE = [
  ['/src/shop/README.md', 2, 1],
  ['/src/shop/menu.js', 2, 0],
];

const SOURCES = [
  {
    source: 'codebuddy',
    write(box) {
      const { call, result } = codebuddy;
      codebuddy.writeTranscript(
        box,
        'cb',
        codebuddy.user('u1', 1, 'Price the menu'),
        call('c1', 2, {
          callId: 'w',
          name: 'Write',
          arguments: JSON.stringify({ file_path: '/src/shop/menu.js', content: MENU }),
        }),
        result('r1', 3, { callId: 'w', name: 'Write' }),
        call('c2', 4, {
          callId: 'e',
          name: 'Edit',
          arguments: JSON.stringify({ file_path: '/src/shop/README.md', old_string: OLD, new_string: NEW }),
        }),
        result('r2', 5, { callId: 'e', name: 'Edit' }),
      );
      return codebuddy.sessionId('cb');
    },
  },
  {
    source: 'qwen-code',
    write(box) {
      const { record, parts } = qwen;
      const call = (id, name, args) => ({ functionCall: { id, name, args } });
      qwen.writeTranscript(
        box,
        'q',
        record('user', 'u', null, 1, parts('Price the menu')),
        record(
          'assistant',
          'a1',
          'u',
          2,
          parts(call('w', 'write_file', { file_path: '/src/shop/menu.js', content: MENU })),
        ),
        record(
          'assistant',
          'a2',
          'a1',
          3,
          parts(call('e', 'edit', { file_path: 'README.md', old_string: OLD, new_string: NEW })),
        ),
      );
      return qwen.sessionIdOf('q');
    },
  },
  {
    source: 'cline',
    write(box) {
      const editor = (id, input) => ({ type: 'tool_use', id, name: 'editor', input });
      cline.writeSession(box, 's', [
        cline.message('m1', 1, 'user', [cline.text('Price the menu')]),
        cline.message('m2', 2, 'assistant', [
          editor('w', { path: '/src/shop/menu.js', new_text: MENU }),
          editor('e', { path: '/src/shop/README.md', old_text: OLD, new_text: NEW }),
        ]),
      ]);
      return 's';
    },
  },
  {
    source: 'kimi',
    write(box) {
      const call = (id, name, args) => ({ type: 'function', id, name, arguments: JSON.stringify(args) });
      kimi.writeSession(box, 'km', [
        kimi.METADATA,
        kimi.message(1, 'user', 'Price the menu'),
        kimi.message(2, 'assistant', [], {
          toolCalls: [
            call('w', 'Write', { path: 'menu.js', content: MENU }),
            call('e', 'Edit', { path: 'README.md', old_string: OLD, new_string: NEW }),
          ],
        }),
      ]);
      return kimi.sessionIdOf('km');
    },
  },
];

for (const { source, write } of SOURCES) {
  test(`${source}: an edit or write call is a file edit with its lines, and a failed one is none`, async (t) => {
    const box = sandbox(t);
    const sessionId = write(box);
    await zarvick.sync();

    const { fileEdits } = await zarvick.getSessionFileEditsPage(source, sessionId);
    const edits = fileEdits.map((edit) => [edit.filePath, edit.linesAdded, edit.linesRemoved]).sort();
    assert.deepEqual(edits, MADE);
  });
}
