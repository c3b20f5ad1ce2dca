// What some plugin sources do not read: file edits, delegated edges and, for Kilo and OpenCode, token usage. The edit
// and write calls stay tool calls with their arguments, and the rows of these kinds that an earlier version wrote go
// at the next sync, which leaves the store as a sync into an empty one would.
import assert from 'node:assert/strict';
import test from 'node:test';

import * as copilot from './fixtures/copilot.mjs';
import * as kilo from './fixtures/kilo.mjs';
import * as omp from './fixtures/omp.mjs';
import * as claw from './fixtures/openclaw.mjs';
import * as opencode from './fixtures/opencode.mjs';
import * as pi from './fixtures/pi.mjs';
import { sessionIdOf } from './support/database.mjs';
import { sandbox } from './support/sandbox.mjs';
import { assertEarlierRowsGo, EARLIER_TAGS } from './support/upgrade.mjs';
import { storeCall, zarvick } from './support/zarvick.mjs';

const MENU = 'const TEA = 4;\nconst CAKE = 5;\n';
const EVIDENCE_KINDS = ['history', 'session_event', 'tool_call', 'session_marker'];
// None links a subagent to its parent. The edge from a Pi or OMP fork to the session that it was made from is no child's.
const NO_CHILDREN = {
  stableChildIdentity: 'never',
  recordsAgentType: false,
  recordsSpawnTime: false,
  recordsEvidenceLocator: false,
};

/** Pi's and OpenClaw's entries: a write and an edit by its list of replacements. */
function piEntries(message) {
  const call = (id, name, args) => ({ type: 'toolCall', id, name, arguments: args });
  const result = (second, toolCallId) =>
    message(second, 'toolResult', [pi.text('done')], { toolCallId, isError: false });
  return [
    message(1, 'user', [pi.text('Price the menu')]),
    message(2, 'assistant', [call('w', 'write', { path: 'menu.js', content: MENU })], { usage: { input: 5 } }),
    result(3, 'w'),
    message(4, 'assistant', [call('e', 'edit', { path: 'README.md', edits: [{ oldText: 'a', newText: 'b' }] })]),
    result(5, 'e'),
  ];
}

/** Each source writes one session whose calls are ['write', 'edit'] by their names in its files. */
const SOURCES = [
  {
    source: 'kilo',
    tags: ['kilo_sqlite_7_8_15_v1', 'kilo_sqlite_7_8_15_v5'],
    calls: ['write', 'edit'],
    write(box) {
      const call = (callID, tool, input) => kilo.tool({ status: 'completed', input, output: 'ok' }, { callID, tool });
      kilo.writeSession(box, 'k', [
        kilo.message(0, 'user', [kilo.text('Price the menu')]),
        kilo.message(
          1,
          'assistant',
          [
            call('w', 'write', { filePath: '/src/shop/menu.js', content: MENU }),
            call('e', 'edit', { filePath: '/src/shop/README.md', oldString: 'a', newString: 'b' }),
          ],
          { tokens: opencode.TOKENS },
        ),
      ]);
    },
    // The tokens of an assistant message, on each of its events.
    older: `UPDATE session_events SET token_json = '{"input":10,"output":4}' WHERE role = 'assistant';`,
  },
  {
    source: 'copilot',
    tags: ['copilot_v1_1', 'copilot_v1_4'],
    calls: ['create', 'edit', 'task', 'bash'],
    write(box) {
      const { event } = copilot;
      const calls = [
        ['w', 'create', { file_text: MENU }],
        ['e', 'edit', { old_str: 'a', new_str: 'b' }],
      ];
      const path = '/src/shop/menu.js';
      const requests = calls.map(([toolCallId, name, args]) => ({ toolCallId, name, arguments: { path, ...args } }));
      const results = calls.map(([toolCallId], index) =>
        event(3 + index, 'tool.execution_complete', { toolCallId, success: true, result: { content: 'done' } }),
      );
      copilot.writeJournal(box, 'cp', copilot.header('cp'), event(1, 'user.message', { content: 'Price the menu' }), [
        event(2, 'assistant.message', { content: '', toolRequests: requests }),
        ...results,
        ...copilot.subagentRun(5, 'Count the exports', 'Two.'),
      ]);
    },
    // The subagent as a session of its own that shares the journal, with its records, delegated by the parent.
    older: `CREATE TEMP TABLE sub AS SELECT * FROM sessions;
      UPDATE sub SET session_id = 'cp:task-1', first_prompt = 'Count the exports', last_assistant_text = 'Two.';
      INSERT INTO sessions SELECT * FROM sub;
      INSERT INTO session_presences (source, session_id, location, raw_locator)
        SELECT source, 'cp:task-1', location, raw_locator FROM session_presences;
      UPDATE session_events SET session_id = 'cp:task-1' WHERE is_sidechain OR message_id = 'e7';
      UPDATE tool_calls SET session_id = 'cp:task-1' WHERE tool_use_id LIKE 'task-1/%';
      INSERT INTO session_relationships (source, parent_session_id, relationship_uid, child_session_id, relationship,
          identity_status, evidence_kind, evidence_locator, evidence_ref, child_has_events, spawned_at_ms, created_ms,
          updated_ms)
        SELECT source, 'cp', 'child:cp:task-1', 'cp:task-1', 'delegated', 'observed', 'copilot_subagent_started',
          raw_path, 'parentToolCallId', 1, first_activity_ms, 0, 0 FROM sub;`,
  },
  {
    source: 'pi',
    tags: ['pi_v3_4', 'pi_v3_6'],
    calls: ['write', 'edit'],
    write: (box) => pi.writeSession(box, 'p', pi.header('p'), ...piEntries(pi.message)),
  },
  {
    source: 'omp',
    tags: ['omp_v3_3', 'omp_v3_6'],
    calls: ['write', 'edit'],
    write: (box) => omp.writeSession(box, 'o', omp.slot('Menu'), pi.header('o'), ...piEntries(pi.message)),
  },
  {
    source: 'openclaw',
    tags: ['openclaw_agent24_v3', 'openclaw_agent24_v7'],
    calls: ['write', 'edit'],
    write: (box) => claw.writeDatabase(box, claw.window('w1', claw.KEY, piEntries(claw.message))),
  },
];

/** What an earlier version added to every source here: the calls' file edits, and an edge from the session's file. */
const OLDER_EDITS_AND_EDGES = `
  INSERT INTO file_edits (source, session_id, message_id, tool_use_id, file_path, tool_name, lines_added, lines_removed,
      ts_ms, cwd)
    SELECT source, session_id, message_id, tool_use_id, '/src/shop/menu.js', name, 2, 0, ts_ms, '/src/shop'
    FROM tool_calls WHERE name IN ('write', 'create', 'edit');
  INSERT INTO session_relationships (source, parent_session_id, relationship_uid, child_session_id, relationship,
      identity_status, evidence_kind, evidence_locator, evidence_ref, child_has_events, spawned_at_ms, created_ms,
      updated_ms)
    SELECT source, 'elsewhere', 'child:' || session_id, session_id, 'delegated', 'observed', 'parent_session', raw_path,
      'parentSession', 1, first_activity_ms, 0, 0 FROM sessions WHERE session_id NOT LIKE '%:task-1';`;

for (const { source, tags, calls, write, older = '' } of SOURCES) {
  test(`${source}: edit and write calls are tool calls and no file edits, and an earlier version's edits, edges and usage go`, async (t) => {
    const box = sandbox(t);
    write(box);
    await zarvick.sync();
    const [sessionId, ...others] = box.column('SELECT session_id FROM sessions');
    assert.deepEqual(others, []);
    assert.deepEqual(box.column('SELECT name FROM tool_calls ORDER BY ts_ms, id'), calls);
    assert.ok(box.column("SELECT args_json FROM tool_calls WHERE name IN ('write', 'create')")[0].includes('TEA = 4'));
    assert.deepEqual((await zarvick.getSessionFileEditsPage(source, sessionId)).fileEdits, []);
    const capabilities = await storeCall('capabilities', { source });
    assert.deepEqual(capabilities.evidenceKinds, EVIDENCE_KINDS);
    assert.deepEqual(capabilities.relationships, { source, ...NO_CHILDREN });
    const { asChild, asParent } = await zarvick.getSessionRelationships({ source, sessionId });
    assert.deepEqual([asChild, asParent], [[], []]);

    for (const earlier of EARLIER_TAGS) {
      await assertEarlierRowsGo(box, earlier(tags), () => box.sql(OLDER_EDITS_AND_EDGES + older));
    }
  });
}

/** Hands the store, as a connector that reads the session on this machine, a file edit of its own. */
async function applyEditAsEvidence(sessionId, file, toolUseId) {
  const call = async (name, request) => JSON.parse(await zarvick[name](JSON.stringify(request)));
  const connector = { location: 'local', connector_id: 'editor', connector_instance: 'one' };
  const key = { source: 'pi', session_id: sessionId, ...connector };
  await call('applySourceObservations', {
    ...connector,
    observations: [{ source: 'pi', session_id: sessionId, raw_locator: file }],
  });
  const { revision } = await call('getSourceObservation', key);
  const payload = {
    source: 'pi',
    session_id: sessionId,
    tool_use_id: toolUseId,
    file_path: 'menu.js',
    tool_name: 'edit',
  };
  const records = [{ kind: 'file_edit', payload }];
  await call('applySourceEvidence', {
    ...{ ...key, expected_revision: revision, source_stamp: 'editor:1', source_bytes: 1 },
    ...{ covered_kinds: ['file_edit'], records },
  });
}

test("pi: a session's complete reads keep the file edits applied as its evidence, which an earlier version's do not take along", async (t) => {
  const box = sandbox(t);
  const records = [pi.header('p'), ...piEntries(pi.message)];
  const file = pi.writeSession(box, 'p', ...records);
  await zarvick.sync();
  await applyEditAsEvidence('p', file, 'applied');
  const edits = async () =>
    (await zarvick.getSessionFileEditsPage('pi', 'p')).fileEdits.map(({ toolUseId }) => toolUseId);

  await zarvick.hydrateSession({ source: 'pi', sessionId: 'p' });
  assert.deepEqual(await edits(), ['applied']);
  pi.writeSession(box, 'p', ...records, pi.message(6, 'user', [pi.text('And the tea?')]));
  await zarvick.sync();
  assert.deepEqual(box.column("SELECT count(*) FROM session_events WHERE text = 'And the tea?'"), [1]);
  assert.deepEqual(await edits(), ['applied']);

  await assertEarlierRowsGo(box, ['pi_v3_4', 'pi_v3_6'], () => box.sql(OLDER_EDITS_AND_EDGES));
});

test('kilo and opencode: token counts are no usage, also where the earlier rules kept a summary of them', async (t) => {
  const box = sandbox(t);
  kilo.seed(box);
  const opencodeId = opencode.seed(box);
  await zarvick.sync();
  for (const [source, sessionId] of [
    ['kilo', box.column("SELECT session_id FROM sessions WHERE source = 'kilo'")[0]],
    ['opencode', opencodeId],
  ]) {
    const answer = await zarvick.getSessionUsage(source, sessionId);
    assert.equal(answer.usage, undefined, source);
    // Kilo's events carry no tokens; OpenCode's do, and a source without usage cannot read them.
    const errors = (await zarvick.getSessionRequestsPage(source, sessionId)).requests.map(
      ({ usageError }) => usageError,
    );
    assert.ok(errors.length > 0, source);
    assert.ok(
      errors.every((error) => error === (source === 'kilo' ? undefined : 'USAGE_UNKNOWN_SOURCE')),
      source,
    );

    // What a sync by the earlier rules kept: a summary with the usage that they read.
    const summary = { ...answer, usage: { inputTokens: 10, outputTokens: 4, hasInputTokens: true } };
    box.sql(`UPDATE session_usage_totals SET format = 3001, summary_json = '${JSON.stringify(summary)}'
      WHERE source = '${source}'; UPDATE session_usage_kept_through SET format = 3001`);
    assert.deepEqual(await zarvick.getSessionUsage(source, sessionId), answer, source);
  }
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT DISTINCT format FROM session_usage_totals'), [3002]);
});

test('kilo: a subagent is a session of its own, listed, and no child of the session that its parent_id names', async (t) => {
  const box = sandbox(t);
  kilo.writeSession(box, 'ses_main', kilo.MESSAGES);
  kilo.writeSession(box, 'ses_sub', [kilo.message(5, 'user', [kilo.text('Audit the cart')])], {
    title: 'Audit the cart (@general subagent)',
    parent_id: 'ses_main',
  });
  await zarvick.sync();
  const listed = (await zarvick.listSessionCatalog()).map(({ sessionId }) => sessionId).sort();
  assert.deepEqual(listed, [sessionIdOf('ses_main'), sessionIdOf('ses_sub')].sort());
  assert.deepEqual(box.column('SELECT count(*) FROM session_relationships'), [0]);
});
