// How a tool call's outcome is read where the client's own flag says less than its files do.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as copilot from './fixtures/copilot.mjs';
import * as kilo from './fixtures/kilo.mjs';
import * as claw from './fixtures/openclaw.mjs';
import * as opencode from './fixtures/opencode.mjs';
import { sessionIdOf } from './support/database.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

/**
 * Each source writes three calls: "c-1" a command that ran and exited with 2, "c-2" one that exited with 0, and "c-3"
 * a call that failed by the client's own flag, without output. `outcomes` are (result status, error signal) of each.
 */
const SOURCES = [
  {
    source: 'kilo',
    write(box) {
      const bash = (callID, exit, output) =>
        kilo.tool(
          { status: 'completed', input: { command: 'ls' }, output, metadata: { output, exit } },
          { callID, tool: 'bash' },
        );
      kilo.writeSession(box, 'k', [
        kilo.message(0, 'user', [kilo.text('Price the menu')]),
        kilo.message(1, 'assistant', [
          bash('c-1', 2, 'ls: no such file'),
          bash('c-2', 0, 'menu.js'),
          kilo.tool({ status: 'error', error: 'File not found' }, { callID: 'c-3' }),
        ]),
      ]);
      return sessionIdOf('k');
    },
    outcomes: [
      ['errored', 'exit_code'],
      ['completed', null],
      ['errored', 'tool_status'],
    ],
  },
  {
    source: 'copilot',
    write(box) {
      const { event } = copilot;
      const request = (toolCallId, name) => ({ toolCallId, name, arguments: { command: 'ls' } });
      const ran = (second, toolCallId, exitCode, content) =>
        event(second, 'tool.execution_complete', {
          toolCallId,
          success: true,
          shellExecution: { exitCode },
          result: { content },
        });
      copilot.writeJournal(
        box,
        'cp',
        copilot.header('cp'),
        event(1, 'user.message', { content: 'Price the menu' }),
        event(2, 'assistant.message', {
          content: '',
          toolRequests: [request('c-1', 'bash'), request('c-2', 'bash'), request('c-3', 'view')],
        }),
        ran(3, 'c-1', 2, 'ls: no such file'),
        ran(4, 'c-2', 0, 'menu.js'),
        event(5, 'tool.execution_complete', {
          toolCallId: 'c-3',
          success: false,
          error: { message: 'File not found' },
        }),
      );
      return 'cp';
    },
    outcomes: [
      ['errored', 'exit_code'],
      ['completed', null],
      ['errored', 'tool.execution_complete.success'],
    ],
  },
  {
    source: 'openclaw',
    write(box) {
      const call = (id, name) => ({ type: 'toolCall', id, name, arguments: { command: 'ls' } });
      const result = (second, toolCallId, isError, details, words) =>
        claw.message(second, 'toolResult', [claw.text(words)], { toolCallId, isError, details });
      const ran = (second, toolCallId, exitCode, words) =>
        result(second, toolCallId, false, { status: 'completed', exitCode, exitSignal: null }, words);
      claw.writeDatabase(
        box,
        claw.window('w1', claw.KEY, [
          claw.message(1, 'user', [claw.text('Price the menu')]),
          claw.message(2, 'assistant', [call('c-1', 'exec'), call('c-2', 'exec'), call('c-3', 'read')], {
            model: 'm-1',
            provider: 'acme',
            stopReason: 'toolUse',
          }),
          ran(3, 'c-1', 2, 'ls: no such file\n\n(Command exited with code 2)'),
          ran(4, 'c-2', 0, 'menu.js'),
          result(5, 'c-3', true, { status: 'error', error: 'File not found' }, 'File not found'),
        ]),
      );
      return 'main:Telegram:direct:42';
    },
    outcomes: [
      ['errored', 'exit_code'],
      ['completed', null],
      ['errored', 'is_error'],
    ],
  },
  {
    source: 'opencode',
    write(box) {
      const { tool } = opencode;
      opencode.writeDatabase(box, [
        opencode.session('ses_x', [
          opencode.user(opencode.text('Price the menu')),
          opencode.assistant(
            tool('c-1', 'bash', { command: 'ls' }, { output: 'ls: no such file', metadata: { exit: 2 } }),
            tool('c-2', 'bash', { command: 'ls' }, { output: 'menu.js', metadata: { exit: 0 } }),
            tool('c-3', 'read', { filePath: '/src/shop/docs.md' }, { status: 'error', error: 'File not found' }),
          ),
        ]),
      ]);
      return 'ses_x';
    },
    outcomes: [
      ['errored', 'exit_code'],
      ['completed', null],
      ['errored', 'tool_status'],
    ],
  },
];

for (const { source, write, outcomes } of SOURCES) {
  test(`${source}: a command that exits non-zero failed, and a failure without output keeps its error`, async (t) => {
    const box = sandbox(t);
    const sessionId = write(box);
    await zarvick.sync();

    const { toolCalls } = await zarvick.getSessionToolCallsPage(source, sessionId);
    const calls = toolCalls.map((call) => [call.toolUseId, call.isError]).sort();
    assert.deepEqual(calls, [
      ['c-1', true],
      ['c-2', false],
      ['c-3', true],
    ]);

    const { events } = await zarvick.getSessionEventsPage(sessionId, { source });
    const results = events.filter((event) => event.kind === 'tool_result');
    const seen = results.map((event) => [event.toolUseId, event.resultStatus, event.errorSignal ?? null]).sort();
    assert.deepEqual(
      seen,
      outcomes.map((outcome, index) => [`c-${index + 1}`, ...outcome]),
    );
    assert.equal(results.find((event) => event.toolUseId === 'c-3').text, 'File not found');
  });
}
