import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { CWD, Log, MODEL, at, seed } from '../fixtures/muse.mjs';
import { assertSweepChangesNothing, syncWarnings } from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const hydrate = (sessionId, options) => zarvick.hydrateSession({ source: 'muse', sessionId, ...options });
const caveats = ({ diagnostics }) =>
  diagnostics.filter(({ code }) => code.startsWith('MUSE_')).map(({ code, message }) => [code, parseInt(message)]);
const edges = (box) => box.rows('SELECT parent_session_id, child_session_id FROM session_relationships ORDER BY 1, 2');
const withEvents = (box) => box.column('SELECT DISTINCT session_id FROM session_events ORDER BY 1');

function assertSeedRows(box) {
  const usage = (input) => `{"input_tokens":${input},"output_tokens":5}`;
  assert.deepEqual(
    box.rows(
      'SELECT event_uid, message_id, kind, ts_ms, model, token_json, stop_reason FROM session_events ORDER BY id',
    ),
    [
      ['r2', 'r2', 'text', at(2), null, null, null],
      ['r3', 'r3', 'thinking', at(3), MODEL, usage(100), 'tool_calls'],
      ['tool:c1', 'r4', 'tool_use', at(4), MODEL, null, 'tool_calls'],
      ['tool:c2', 'r4', 'tool_use', at(4), MODEL, null, 'tool_calls'],
      ['result:c1', 'result:c1', 'tool_result', at(6), null, null, null],
      ['result:c2', 'result:c2', 'tool_result', at(8), null, null, null],
      ['r12', 'r12', 'text', at(12), null, null, null],
      ['r13', 'm2', 'text', at(13), 'muse-mini', usage(200), 'stop'],
    ],
  );
  assert.deepEqual(
    box.rows(
      `SELECT request_id, provider_message_id, turn_id, agent_version, cwd FROM session_events WHERE event_uid = 'r13'`,
    ),
    [['resp-2', 'm2', 'run-2', '1.2.0', CWD]],
  );
  assert.deepEqual(box.rows('SELECT target, is_error FROM tool_calls ORDER BY id'), [
    ['npm test', 1],
    ['price.js', 0],
  ]);
  assert.deepEqual(box.column('SELECT file_path FROM file_edits'), ['price.js']);
  assert.deepEqual(box.rows('SELECT kind, text, payload_json FROM session_markers ORDER BY id'), [
    ['session_start', null, '{"resume":false}'],
    ['turn_end', 'completed', '{"terminal":"completed"}'],
    ['model_switch', 'muse-mini', null],
    ['session_end', 'quit', null],
  ]);
  assert.deepEqual(box.column('SELECT timestamp_ms FROM history ORDER BY 1'), [at(2), at(12)]);
  assert.deepEqual(box.rows('SELECT first_activity_ms, last_activity_ms, last_assistant_text FROM sessions'), [
    [at(0), at(15), 'It prints an amount with its currency sign.'],
  ]);
}

/** A session "top" with a child "kid" that it describes, and a grandchild that nobody does. */
function family(box) {
  const display = { path: '.\\subagent\\kid\\session.jsonl', role: 'explore', label: 'Scout', model: 'same-as-main' };
  const top = new Log('top').prompt('Delegate').calls(['c1', 'subagent_spawn', { role: 'explore' }]);
  top.event('task_stream_linked', { display, task_id: 't1' });
  const kid = top.child('kid').prompt('Look around');
  const grandkid = kid.child('grandkid').prompt('Look closer');
  for (const log of [top, kid, grandkid]) log.write(box);
  return { top, kid, grandkid };
}

test('a sync stores a session, and leaves it alone while it is unchanged', async (t) => {
  const box = sandbox(t);
  process.env.XDG_DATA_HOME = box.path('data');
  seed(box);
  fs.renameSync(box.path('.local/share'), process.env.XDG_DATA_HOME);
  box.dbPath = box.path('data/zarvick/zarvick.db');
  await zarvick.sync();
  assertSeedRows(box);
  await assertSweepChangesNothing(box);
});

test('discovery describes a session, and hydration stores what a sync does', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.discoverSessions();
  assert.deepEqual(
    box.rows('SELECT session_id, cwd, first_prompt, models_json, agent_version, last_activity_ms FROM sessions'),
    [[id, CWD, 'Add a price formatter to the shop', `["${MODEL}"]`, '1.2.0', at(15)]],
  );
  assert.deepEqual(caveats(await hydrate(id)), []);
  assertSeedRows(box);
  assert.equal((await hydrate(id)).status, 'unchanged');

  for (const [records, message] of [
    [new Log('other').records, /identity does not match/],
    [[{}], /no session metadata/],
  ]) {
    box.write(new Log(id).file, jsonl(records));
    await assert.rejects(hydrate(id), coded('SESSION_SOURCE_MISMATCH', message));
  }
});

test('what a log does not explain is left out and reported', async (t) => {
  const box = sandbox(t);
  const log = new Log('s')
    .prompt('Go')
    .event('reasoning_committed', { encrypted_content: 'c2VjcmV0' })
    .step()
    .step(10, { model: 'chosen' })
    .calls(['c1', 'subagent_spawn', {}], ['c2', 'bash', { path: '/x' }], ['c3', 'search', {}], ['c4', 'bash', {}])
    .step(20)
    .result('c1', 'no outcome')
    .result('c2', '', 'stopped')
    .result('c3', '{"exit_code":2}', 'completed')
    .result('c4', '', 'skipped')
    .event('started', { prompt: 'Of another stream' }, { stream: { id: 'other' } })
    .event('started', { prompt: 'Untimed' }, { recorded_at: 0 });
  const [before, after] = jsonl(new Log('s').event('started', { prompt: 'caf#' }, { id: 'own' }).records[1]).split('#');
  log.write(box);
  box.append(log.file, Buffer.from(`[]\n \n${before}\xff${after}{"half":`, 'latin1'));
  await zarvick.discoverSessions();

  assert.deepEqual(caveats(await hydrate('s')), [
    ['MUSE_REASONING_ENCRYPTED', 1],
    ['MUSE_USAGE_UNATTACHED', 1],
    ['MUSE_SUBAGENT_LOG_MISSING', 1],
    ['MUSE_TOOL_OUTCOME_MISSING', 1],
    ['MUSE_LINES_UNPARSED', 1],
  ]);
  assert.deepEqual(box.rows(`SELECT event_uid, text FROM session_events WHERE role = 'user' ORDER BY id`), [
    ['r1', 'Go'],
    ['own', 'caf\ufffd'],
  ]);
  assert.deepEqual(
    box.rows(`SELECT model, token_json ->> '$.input_tokens' FROM session_events WHERE kind = 'tool_use' ORDER BY id`),
    [
      ['chosen', 10],
      ['chosen', null],
      ['chosen', null],
      ['chosen', null],
    ],
  );
  assert.deepEqual(box.rows('SELECT target, is_error FROM tool_calls ORDER BY id'), [
    [null, null],
    [null, 1],
    [null, 0],
    [null, 1],
  ]);
  assert.deepEqual(
    box.rows(
      `SELECT tool_use_id, result_status, error_signal FROM session_events WHERE kind = 'tool_result' ORDER BY id`,
    ),
    [
      ['c1', 'unknown', null],
      ['c2', 'cancelled', 'tool_batch.effect'],
      ['c3', 'completed', null],
      ['c4', 'cancelled', 'tool_batch.effect'],
    ],
  );
});

test('every subagent log beside the session answers a spawn call, whether or not the session tells of it', async (t) => {
  const box = sandbox(t);
  const top = new Log('top').prompt('Delegate').calls(['c1', 'subagent_spawn', {}], ['c2', 'subagent_spawn', {}]);
  top.event('task_stream_linked', { display: { path: 'subagent/told/session.jsonl', role: 'explore' } });
  const children = [top.child('told').prompt('Look'), top.child('untold').prompt('Look too')];
  for (const log of [top, ...children]) log.write(box);
  await zarvick.discoverSessions();
  assert.deepEqual(caveats(await hydrate('top')), []);

  box.remove(children[1].folder);
  assert.deepEqual(caveats(await hydrate('top')), [['MUSE_SUBAGENT_LOG_MISSING', 2]]);
});

test('subagents are linked, and stay out of the catalog and the history', async (t) => {
  const box = sandbox(t);
  family(box);
  await zarvick.discoverSessions();
  await hydrate('top', { includeRelated: false });
  assert.deepEqual(withEvents(box), ['top']);

  assert.deepEqual((await hydrate('top')).relatedSessionIds, ['grandkid', 'kid']);
  await zarvick.sync();
  assert.deepEqual(
    box.rows(
      'SELECT child_session_id, child_agent_type, child_agent_name, child_model, evidence_ref, spawn_depth, spawned_at_ms FROM session_relationships ORDER BY spawn_depth',
    ),
    [
      ['kid', 'explore', 'Scout', MODEL, 't1', 1, at(3)],
      ['grandkid', null, null, MODEL, null, 2, at(0)],
    ],
  );
  assert.deepEqual(box.column('SELECT session_id FROM sessions UNION ALL SELECT session_id FROM history'), [
    'top',
    'top',
  ]);
});

test('a subagent is followed as its log grows, loses its metadata and goes', async (t) => {
  const box = sandbox(t);
  const { kid, grandkid } = family(box);
  await zarvick.sync();
  grandkid.answer('Found it').write(box);
  await zarvick.sync();
  assert.equal(
    box.column(`SELECT text FROM session_events WHERE session_id = 'grandkid' ORDER BY id`).at(-1),
    'Found it',
  );

  box.write(kid.file, '');
  await zarvick.sync();
  assert.deepEqual(withEvents(box), ['grandkid', 'kid', 'top']);
  box.remove(kid.folder);
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual([withEvents(box), edges(box)], [['top'], []]);
});

test("a subagent's rows that are lost from the store are read again", async (t) => {
  const box = sandbox(t);
  family(box);
  await zarvick.sync();
  box.sql(`DELETE FROM session_events WHERE session_id = 'grandkid'`);
  await zarvick.sync();
  assert.deepEqual(withEvents(box), ['grandkid', 'kid', 'top']);
});

test('clearing a subagent ends at a cycle of edges, and spares the sessions that are still there', async (t) => {
  const box = sandbox(t);
  const { kid } = family(box);
  await zarvick.sync();
  box.sql(`INSERT INTO session_relationships
    (source, parent_session_id, child_session_id, relationship_uid, relationship, identity_status, evidence_kind, created_ms, updated_ms)
    SELECT 'muse', 'grandkid', value, 'child:' || value, 'delegated', 'observed', 'muse_subagent_log', 1, 1 FROM json_each('["kid", "top"]')`);
  box.remove(kid.folder);
  await zarvick.sync();
  assert.deepEqual([withEvents(box), edges(box)], [['top'], []]);
});

test('a log that shrinks loses those rows, and one that cannot be read keeps them', async (t) => {
  const box = sandbox(t);
  const log = new Log('s').prompt('One').prompt('Two');
  log.write(box);
  await zarvick.sync();
  log.records.pop();
  log.write(box);
  assert.deepEqual(await syncWarnings(box), []);
  const texts = () =>
    box.column(
      `SELECT text FROM session_events WHERE session_id = 's' UNION ALL SELECT prompt FROM history WHERE session_id = 's'`,
    );
  assert.deepEqual(texts(), ['One', 'One']);

  box.write(`${log.folder}/subagent`, 'not a folder');
  seed(box);
  await zarvick.sync();
  assert.deepEqual(
    [texts(), withEvents(box)],
    [
      ['One', 'One'],
      ['muse-seed', 's'],
    ],
  );
});

test("a link that leads out of a session's subagent folder is not followed", async (t) => {
  const box = sandbox(t);
  const { top } = family(box);
  const outside = new Log('outside', 'outside').prompt('Secret');
  outside.write(box);
  fs.symlinkSync(box.path(outside.folder), box.path(top.folder, 'subagent/link'));
  await zarvick.sync();
  assert.deepEqual(withEvents(box), ['grandkid', 'kid', 'top']);
});
