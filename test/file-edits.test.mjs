// The file edits that the plugin sources read from their edit and write tool calls.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as cline from './fixtures/cline.mjs';
import * as codebuddy from './fixtures/codebuddy.mjs';
import * as copilot from './fixtures/copilot.mjs';
import * as kilo from './fixtures/kilo.mjs';
import * as kimi from './fixtures/kimi.mjs';
import * as omp from './fixtures/omp.mjs';
import * as claw from './fixtures/openclaw.mjs';
import * as pi from './fixtures/pi.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sessionIdOf } from './support/database.mjs';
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

/** Pi's and OpenClaw's entries: a write, an edit by its list of replacements and a failed edit, paths relative. */
function piEntries(message) {
  const call = (id, name, args) => ({ type: 'toolCall', id, name, arguments: args });
  const result = (second, toolCallId, isError) =>
    message(second, 'toolResult', [pi.text(isError ? 'no match' : 'done')], { toolCallId, isError });
  return [
    message(1, 'user', [pi.text('Price the menu')]),
    message(2, 'assistant', [call('w', 'write', { path: 'menu.js', content: MENU })], { stopReason: 'toolUse' }),
    result(3, 'w', false),
    message(4, 'assistant', [call('e', 'edit', { path: 'README.md', edits: [{ oldText: OLD, newText: NEW }] })]),
    result(5, 'e', false),
    message(6, 'assistant', [call('x', 'edit', { path: 'NOTES.md', edits: [{ oldText: 'a', newText: 'b' }] })]),
    result(7, 'x', true),
  ];
}

const SOURCES = [
  {
    source: 'kilo',
    write(box) {
      const edit = (callID, status, input) => kilo.tool({ status, input, output: 'ok' }, { callID, tool: 'edit' });
      kilo.writeSession(box, 'k', [
        kilo.message(0, 'user', [kilo.text('Price the menu')]),
        kilo.message(1, 'assistant', [
          kilo.tool(
            { status: 'completed', input: { filePath: '/src/shop/menu.js', content: MENU }, output: 'Wrote' },
            { callID: 'w', tool: 'write' },
          ),
          edit('e', 'completed', { filePath: '/src/shop/README.md', oldString: OLD, newString: NEW }),
          edit('x', 'error', { filePath: '/src/shop/NOTES.md', oldString: 'a', newString: 'b' }),
        ]),
      ]);
      return sessionIdOf('k');
    },
  },
  {
    source: 'copilot',
    write(box) {
      const { event } = copilot;
      const request = (toolCallId, name, args) => ({
        toolCallId,
        name,
        arguments: { path: '/src/shop/' + args[0], ...args[1] },
      });
      const done = (second, toolCallId, success) =>
        event(second, 'tool.execution_complete', { toolCallId, success, result: { content: 'done' } });
      copilot.writeJournal(
        box,
        'cp',
        copilot.header('cp'),
        event(1, 'user.message', { content: 'Price the menu' }),
        event(2, 'assistant.message', {
          content: '',
          toolRequests: [
            request('w', 'create', ['menu.js', { file_text: MENU }]),
            request('e', 'edit', ['README.md', { old_str: OLD, new_str: NEW }]),
            request('x', 'edit', ['NOTES.md', { old_str: 'a', new_str: 'b' }]),
          ],
        }),
        done(3, 'w', true),
        done(4, 'e', true),
        done(5, 'x', false),
      );
      return 'cp';
    },
  },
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
  {
    source: 'omp',
    write(box) {
      const call = (id, name, args) => ({ type: 'toolCall', id, name, arguments: args });
      const result = (second, toolCallId, isError) =>
        pi.message(second, 'toolResult', [pi.text('done')], { toolCallId, isError });
      omp.writeSession(
        box,
        'o',
        omp.slot('Menu'),
        pi.header('o'),
        pi.message(1, 'user', [pi.text('Price the menu')]),
        pi.message(2, 'assistant', [call('w', 'write', { path: 'menu.js', content: MENU })]),
        result(3, 'w', false),
        pi.message(4, 'assistant', [call('e', 'edit', { path: 'README.md', old_string: OLD, new_string: NEW })]),
        result(5, 'e', false),
        pi.message(6, 'assistant', [call('x', 'edit', { path: 'NOTES.md', old_string: 'a', new_string: 'b' })]),
        result(7, 'x', true),
      );
      return 'o';
    },
  },
  {
    source: 'pi',
    write(box) {
      pi.writeSession(box, 'p', pi.header('p'), ...piEntries(pi.message));
      return 'p';
    },
  },
  {
    source: 'openclaw',
    write(box) {
      claw.writeDatabase(box, claw.window('w1', claw.KEY, piEntries(claw.message)));
      return 'main:Telegram:direct:42';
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
