// The file edits that the plugin sources read from their edit and write tool calls.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as copilot from './fixtures/copilot.mjs';
import * as kilo from './fixtures/kilo.mjs';
import * as omp from './fixtures/omp.mjs';
import * as claw from './fixtures/openclaw.mjs';
import * as pi from './fixtures/pi.mjs';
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
