// Forks that begin with copies of their parent's records: the copies stay the parent's, and so do their prompts,
// whatever the order in which the sessions are read.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import * as claude from './fixtures/claude.mjs';
import * as codebuddy from './fixtures/codebuddy.mjs';
import * as kilo from './fixtures/kilo.mjs';
import * as opencode from './fixtures/opencode.mjs';
import * as qwen from './fixtures/qwen-code.mjs';
import { sessionIdOf } from './support/database.mjs';
import { sandbox } from './support/sandbox.mjs';
import { zarvick } from './support/zarvick.mjs';

const ASKED = 'Price the café menu';
const ANSWERED = 'Tea costs 4.';
const FORKED = 'On a side branch: what is left?';
const FORK_ANSWER = 'Nothing is left.';

/** Each writes the parent, with an edit and two replies, or its fork, which copies them and adds two of its own. */
const COPYING = [
  {
    source: 'claude',
    parent: 'claude-parent',
    fork: 'claude-fork',
    calls: { parent: ['Edit'], fork: ['Bash'] },
    write(box, which) {
      const copy = which === 'fork' ? { requestSessionId: this.parent } : {};
      const file_path = `${claude.CWD}/menu.js`;
      const session = claude
        .transcript(this[which], { name: this.parent })
        .user(ASKED)
        .assistant(
          [claude.toolUse('toolu-edit', 'Edit', { file_path, old_string: '', new_string: '4' })],
          { stop_reason: 'tool_use', usage: claude.usage(100, 50) },
          copy,
        )
        .user([claude.toolResult('toolu-edit', 'ok')])
        .assistant(ANSWERED, { usage: claude.usage(100, 30) }, copy);
      if (which === 'fork') {
        session
          .user(FORKED)
          .assistant([claude.toolUse('toolu-ls', 'Bash', { command: 'git status' })], {
            stop_reason: 'tool_use',
            usage: claude.usage(10, 7),
          })
          .user([claude.toolResult('toolu-ls', 'M menu.js')])
          .assistant(FORK_ANSWER, { usage: claude.usage(10, 3) });
      }
      session.write(box);
      return this[which];
    },
  },
  {
    source: 'qwen-code',
    parent: 'qwen-parent',
    fork: 'qwen-fork',
    calls: { parent: ['edit'], fork: ['run_shell_command'] },
    write(box, which) {
      const { record, parts } = qwen;
      const copy = (each) =>
        which === 'fork' ? { ...each, forkedFrom: { sessionId: this.parent, messageUuid: each.uuid } } : each;
      const reply = (uuid, parent, second, part, output) =>
        record('assistant', uuid, parent, second, {
          ...parts(part),
          model: 'qwen3-coder',
          usageMetadata: { promptTokenCount: 100, candidatesTokenCount: output, totalTokenCount: 100 + output },
        });
      const result = (uuid, parent, second, id) =>
        record('tool_result', uuid, parent, second, {
          ...parts({ functionResponse: { id, response: { output: 'ok' } } }),
          toolCallResult: { status: 'success' },
        });
      const records = [
        record('user', 'u1', null, 0, parts(ASKED)),
        reply('a1', 'u1', 1, { functionCall: { id: 'call-edit', name: 'edit', args: { file_path: 'menu.js' } } }, 50),
        result('r1', 'a1', 2, 'call-edit'),
        reply('a2', 'r1', 3, ANSWERED, 30),
      ].map(copy);
      if (which === 'fork') {
        records.push(
          record('user', 'u2', 'a2', 10, parts(FORKED)),
          reply('a3', 'u2', 11, { functionCall: { id: 'call-ls', name: 'run_shell_command', args: {} } }, 7),
          result('r2', 'a3', 12, 'call-ls'),
          reply('a4', 'r2', 13, FORK_ANSWER, 3),
        );
      }
      qwen.writeTranscript(box, this[which], records);
      return qwen.sessionIdOf(this[which]);
    },
  },
  {
    source: 'codebuddy',
    parent: 'buddy-parent',
    fork: 'buddy-fork',
    calls: { parent: ['Edit'], fork: ['Bash'] },
    write(box, which) {
      const { user, assistant, call, result, record, START } = codebuddy;
      const sessionId = this.parent;
      const reply = (messageId, output) => ({
        sessionId,
        providerData: { messageId, model: 'model-a', rawUsage: { prompt_tokens: 100, completion_tokens: output } },
      });
      const edit = { callId: 'call-edit', name: 'Edit', arguments: '{"file_path":"/src/shop/menu.js"}' };
      // The client snapshots the files between a reply and its call.
      const snapshot = { type: 'file-history-snapshot', id: 'snap-1', timestamp: START + 1000, snapshot: {} };
      const records = [
        user('u1', 0, ASKED, { sessionId }),
        assistant('a1', 1, 'Editing.', { parentId: 'u1', ...reply('reply-1', 50) }),
        snapshot,
        call('a1', 1, { parentId: 'u1', ...edit, ...reply('reply-1', 50) }),
        result('t1', 2, { parentId: 'a1', callId: 'call-edit', sessionId }),
        assistant('a2', 3, ANSWERED, { parentId: 't1', ...reply('reply-2', 30) }),
      ];
      if (which === 'fork') {
        const own = (messageId, output) => ({ ...reply(messageId, output), sessionId: this.fork });
        const shell = { callId: 'call-ls', name: 'Bash', arguments: '{"command":"git status"}' };
        records.push(
          user('u2', 10, FORKED, { parentId: 'a2', sessionId: this.fork }),
          call('a3', 11, { parentId: 'u2', ...shell, ...own('reply-3', 7) }),
          result('t2', 12, { parentId: 'a3', callId: 'call-ls', sessionId: this.fork }),
          assistant('a4', 13, FORK_ANSWER, { parentId: 't2', ...own('reply-4', 3) }),
        );
        box.write(`${codebuddy.ROOT}/src-shop/${this.fork}.meta.json`, { forkedFrom: this.parent });
      }
      codebuddy.writeTranscript(box, this[which], ...records);
      return codebuddy.sessionId(this[which]);
    },
  },
];

/** Title-only forks: the copies carry the parent's times, but nothing in them names the parent. */
const TITLED = [
  {
    source: 'opencode',
    write(box, which) {
      const { session, user, assistant, text } = opencode;
      const messages = [user(text(ASKED)), assistant(text(ANSWERED))];
      if (which === 'parent') {
        opencode.writeDatabase(box, [session('ses_b_parent', messages)]);
        return 'ses_b_parent';
      }
      const time = { created: opencode.START + 60_000, updated: opencode.START + 70_000 };
      const own = [user(text(FORKED)), assistant(text(FORK_ANSWER))];
      opencode.writeDatabase(box, [session('ses_a_fork', [...messages, ...own], { title: 'Menu (fork #1)', time })]);
      return 'ses_a_fork';
    },
  },
  {
    source: 'kilo',
    write(box, which) {
      const { message, text, writeSession, START } = kilo;
      const messages = [message(0, 'user', [text(ASKED)]), message(1, 'assistant', [text(ANSWERED)])];
      if (which === 'parent') {
        writeSession(box, 'b-parent', messages);
        return sessionIdOf('b-parent');
      }
      const own = [message(70, 'user', [text(FORKED)]), message(71, 'assistant', [text(FORK_ANSWER)])];
      writeSession(box, 'a-fork', [...messages, ...own], { title: 'Menu (fork #1)', time_created: START + 60_000 });
      return sessionIdOf('a-fork');
    },
  },
];

/** Writes the sessions in this order, each followed by a sync or by its own hydration. */
async function bring(box, source, plugin, order, step) {
  const ids = {};
  for (const which of order) {
    ids[which] = plugin.write(box, which);
    if (step === 'sync') await zarvick.sync();
    else {
      await zarvick.discoverSessions({ sources: [source] });
      assert.equal((await zarvick.hydrateSession({ source, sessionId: ids[which] })).status, 'hydrated');
    }
  }
  return ids;
}

const historyOf = async (source, sessionId) =>
  (await zarvick.getSession(sessionId, { source })).map(({ prompt }) => prompt);

/** Who holds each of the prompts, as `recent` and `search` tell. */
async function owners(source) {
  const recent = await zarvick.recent({ limit: 10 });
  const found = await zarvick.search('café', { limit: 10 });
  return {
    recent: Object.fromEntries(recent.filter((row) => row.source === source).map((row) => [row.prompt, row.sessionId])),
    search: found.filter((row) => row.matchSource === 'history').map(({ sessionId }) => sessionId),
  };
}

const ORDERS = [
  [['parent', 'fork'], 'sync'],
  [['fork', 'parent'], 'sync'],
  [['fork', 'parent'], 'hydrate'],
  [['parent', 'fork'], 'hydrate'],
];

for (const plugin of COPYING) {
  const { source } = plugin;

  test(`${source}: a fork holds only its own turns, and is linked to its parent as a fork`, async (t) => {
    for (const [order, step] of ORDERS) {
      await t.test(`${order.join(' before ')}, each by ${step}`, async (t) => {
        const box = sandbox(t);
        const ids = await bring(box, source, plugin, order, step);
        await zarvick.sync();
        for (const which of ['parent', 'fork']) {
          const sessionId = ids[which];
          const calls = (await zarvick.getSessionToolCallsPage(source, sessionId)).toolCalls;
          assert.deepEqual(
            calls.map(({ name }) => name),
            plugin.calls[which],
          );
          const { usage, totalRequestCount } = await zarvick.getSessionUsage(source, sessionId);
          assert.deepEqual([usage.outputTokens, totalRequestCount], which === 'fork' ? [10, 2] : [80, 2]);
          assert.deepEqual(await historyOf(source, sessionId), [which === 'fork' ? FORKED : ASKED]);
        }
        const catalog = await zarvick.listSessionCatalog({ scope: 'all' });
        const firstPrompts = Object.fromEntries(catalog.map((row) => [row.sessionId, row.firstPrompt]));
        assert.deepEqual(firstPrompts, { [ids.parent]: ASKED, [ids.fork]: FORKED });
        const forkEdits = (await zarvick.getSessionFileEditsPage(source, ids.fork)).fileEdits;
        assert.deepEqual(forkEdits, []);
        assert.deepEqual(await owners(source), {
          recent: { [ASKED]: ids.parent, [FORKED]: ids.fork },
          search: [ids.parent],
        });

        for (const sessionId of [ids.parent, ids.fork]) {
          const { continuity } = await zarvick.getSessionRelationships({ source, sessionId });
          assert.deepEqual(
            continuity.map((edge) => [edge.parentSessionId, edge.childSessionId, edge.relationship]),
            [[ids.parent, ids.fork, 'fork']],
          );
        }
      });
    }
  });
}

test("a prompt that a title-only fork copied stays its parent's, in any order of syncs and hydrations", async (t) => {
  for (const plugin of TITLED) {
    for (const [order, step] of ORDERS) {
      await t.test(`${plugin.source}: ${order.join(' before ')}, each by ${step}`, async (t) => {
        const box = sandbox(t);
        const ids = await bring(box, plugin.source, plugin, order, step);
        const expected = { recent: { [ASKED]: ids.parent, [FORKED]: ids.fork }, search: [ids.parent] };
        assert.deepEqual(await owners(plugin.source), expected);
        assert.deepEqual(await historyOf(plugin.source, ids.parent), [ASKED]);
        await zarvick.sync();
        assert.deepEqual(await owners(plugin.source), expected);
        assert.deepEqual(await historyOf(plugin.source, ids.fork), [FORKED]);
      });
    }
  }
});

test("claude: a fork's prompt read before the copied reply that names its parent goes back to the parent", async (t) => {
  const claudeFork = COPYING.find(({ source }) => source === 'claude');
  for (const between of ['sync', 'discoverSessions']) {
    await t.test(`${between} between the lines`, async (t) => {
      const box = sandbox(t);
      claudeFork.write(box, 'parent');
      const file = box.path(claude.transcript(claudeFork.fork).file);
      claudeFork.write(box, 'fork');
      const lines = fs.readFileSync(file, 'utf8').split(/(?<=\n)/);
      // The fork's first line is the copied prompt, which names no parent; the second is the copied reply.
      for (let count = 1; count <= lines.length; ++count) {
        fs.writeFileSync(file, lines.slice(0, count).join(''));
        await (count === 1 ? zarvick.sync() : zarvick[between]());
      }
      await zarvick.sync();
      assert.deepEqual(await historyOf('claude', claudeFork.fork), [FORKED]);
      assert.deepEqual(await owners('claude'), {
        recent: { [ASKED]: claudeFork.parent, [FORKED]: claudeFork.fork },
        search: [claudeFork.parent],
      });
      const { events } = await zarvick.getSessionEventsPage(claudeFork.fork, { source: 'claude' });
      assert.ok(!events.some(({ text }) => text === ASKED));
    });
  }
});

const statePath = (box) => box.statePath;

/** What the store holds, without the columns that depend on when and in which order it was written. */
function content(box) {
  const stable = ({ id, revision, created_ms, updated_ms, ...row }) => JSON.stringify(row);
  return Object.fromEntries(Object.entries(box.dump()).map(([table, rows]) => [table, rows.map(stable).sort()]));
}

/** Gives the fork a copy of each of the parent's rows in `table` (those that meet `condition`), as earlier versions
 * did. */
function copyRows(box, table, from, to, condition = 'TRUE') {
  const columns = box.column(`SELECT name FROM pragma_table_info('${table}') WHERE name NOT IN ('id', 'revision')`);
  const values = columns.map((column) => (column === 'session_id' ? `'${to}'` : column));
  box.sql(
    `INSERT INTO ${table} (${columns}) SELECT ${values} FROM ${table} WHERE session_id = '${from}' AND ${condition}`,
  );
}

/** Makes the sync state one of an earlier version, whose readers have not run on this store. */
function forgetVersions(box) {
  const state = JSON.parse(fs.readFileSync(statePath(box), 'utf8'), (key, value) =>
    key === 'generation' ? 'earlier' : value,
  );
  delete state.source_fingerprint;
  delete state.claude_fork_inheritance;
  box.write(statePath(box), state);
}

test('a store in which an earlier version gave a fork its parent’s rows heals at the next sync', async (t) => {
  for (const plugin of COPYING) {
    await t.test(plugin.source, async (t) => {
      const box = sandbox(t);
      const ids = await bring(box, plugin.source, plugin, ['parent', 'fork'], 'sync');
      const current = content(box);
      for (const table of ['session_events', 'tool_calls', 'file_edits']) copyRows(box, table, ids.parent, ids.fork);
      box.sql(`UPDATE history SET session_id = '${ids.fork}' WHERE prompt = '${ASKED}';
               DELETE FROM session_markers WHERE kind = 'fork_replay_boundary';
               DELETE FROM session_relationships WHERE relationship = 'fork';
               DELETE FROM session_continuity_evidence;`);
      forgetVersions(box);
      await zarvick.sync();
      assert.deepEqual(content(box), current);
    });
  }
});

test('a store in which an earlier version kept a fork’s copied prompt as its own heals at the next sync', async (t) => {
  const box = sandbox(t);
  const plugin = COPYING.find(({ source }) => source === 'claude');
  const ids = await bring(box, 'claude', plugin, ['parent', 'fork'], 'sync');
  const current = content(box);
  copyRows(box, 'session_events', ids.parent, ids.fork, `text = '${ASKED}'`);
  box.sql(`UPDATE history SET session_id = '${ids.fork}' WHERE prompt = '${ASKED}'`);
  const state = JSON.parse(fs.readFileSync(statePath(box), 'utf8'));
  delete state.source_fingerprint;
  delete state.claude_fork_prompts;
  box.write(statePath(box), state);

  await zarvick.sync();
  assert.deepEqual(content(box), current);
});

test('a store in which an earlier version gave a title-only fork its parent’s prompt heals at the next sync', async (t) => {
  for (const plugin of TITLED) {
    await t.test(plugin.source, async (t) => {
      const box = sandbox(t);
      const ids = await bring(box, plugin.source, plugin, ['parent', 'fork'], 'sync');
      const current = content(box);
      box.sql(`UPDATE history SET session_id = '${ids.fork}' WHERE prompt = '${ASKED}'`);
      forgetVersions(box);
      await zarvick.sync();
      assert.deepEqual(content(box), current);
    });
  }
});

test('a hydrated store in which an earlier version gave a fork its parent’s rows heals at the next sync and hydration', async (t) => {
  for (const plugin of COPYING) {
    await t.test(plugin.source, async (t) => {
      const box = sandbox(t);
      const ids = await bring(box, plugin.source, plugin, ['parent', 'fork'], 'sync');
      const hydrateBoth = async () => {
        for (const which of ['parent', 'fork'])
          await zarvick.hydrateSession({ source: plugin.source, sessionId: ids[which] });
      };
      await hydrateBoth();
      const current = content(box);
      for (const table of ['session_events', 'tool_calls', 'file_edits']) copyRows(box, table, ids.parent, ids.fork);
      box.sql(`UPDATE history SET session_id = '${ids.fork}' WHERE prompt = '${ASKED}';
               DELETE FROM session_markers WHERE kind = 'fork_replay_boundary';
               DELETE FROM session_relationships WHERE relationship = 'fork';
               DELETE FROM session_continuity_evidence;`);
      forgetVersions(box);
      await zarvick.sync();
      await hydrateBoth();
      assert.deepEqual(content(box), current);
    });
  }
});
