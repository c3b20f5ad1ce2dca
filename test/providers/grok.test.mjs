import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import {
  CWD,
  MODEL,
  SEED_CHAT,
  USAGE_LOG,
  assistant,
  at,
  call,
  folder,
  logged,
  result,
  seed,
  update,
  user,
  writeSession,
} from '../fixtures/grok.mjs';
import { assertSweepChangesNothing } from '../support/plugin.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const hydrate = (sessionId) => zarvick.hydrateSession({ source: 'grok', sessionId });
const caveats = ({ diagnostics }) => diagnostics.filter(({ code }) => code.startsWith('GROK_'));
const codes = (answer) => caveats(answer).map(({ code }) => code);
const countedInput = (box) =>
  box.column(`SELECT token_json ->> '$.usage.inputTokens' AS n FROM session_events WHERE n IS NOT NULL ORDER BY ts_ms`);

function assertSeedRows(box) {
  assert.deepEqual(box.rows('SELECT event_uid, kind, ts_ms, request_span, text FROM session_events ORDER BY id'), [
    ['ev:a', 'text', at(1), null, 'Add a price formatter to the shop'],
    ['ev:a#1', 'thinking', at(2), '0', 'It belongs beside the cart.'],
    ['ev:b', 'text', at(3), '0', 'Running the tests.'],
    ['tool:c1', 'tool_use', at(4), '0', 'run_terminal_cmd npm test'],
    ['result:c1', 'tool_result', at(5), null, 'formatPrice is not defined'],
    ['tool:c2', 'tool_use', at(6), '0', 'edit_file price.js'],
    ['result:c2', 'tool_result', at(7), null, 'ok'],
    ['ev:c', 'text', at(11), null, 'Thanks, now describe it'],
    ['ev:d', 'text', at(13), '1', 'It prints an amount with its currency sign.'],
  ]);
  const span = (start, end) => `"source":"updates.jsonl","turn_end_ms":${at(end)},"turn_start_ms":${at(start)}`;
  assert.deepEqual(
    box.rows('SELECT event_uid, token_json FROM session_events WHERE token_json IS NOT NULL ORDER BY id'),
    [
      ['ev:b', `{"context_total_tokens":900,${span(1, 8)},"usage":{"inputTokens":100,"outputTokens":20}}`],
      ['ev:d', `{"model":"${MODEL}",${span(11, 14)},"usage":{"inputTokens":200,"outputTokens":30}}`],
    ],
  );
  assert.deepEqual(
    box.rows(`SELECT result_status, error_signal FROM session_events WHERE kind = 'tool_result' ORDER BY id`),
    [
      ['errored', 'tool_status'],
      ['completed', null],
    ],
  );
  assert.deepEqual(box.rows('SELECT tool_use_id, is_error FROM tool_calls ORDER BY 1'), [
    ['c1', 1],
    ['c2', null],
  ]);
  assert.deepEqual(box.rows('SELECT file_path, git_branch, cwd FROM file_edits'), [['price.js', 'main', CWD]]);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, ts_ms FROM session_markers ORDER BY id'), [
    ['r0', 'system', at(0)],
    ['r8', 'encrypted_reasoning', at(12)],
    ['signals', 'signals', at(14)],
    ['prompt_context', 'prompt_context', null],
    [`compaction:${at(9) / 1000}-a.json`, 'compaction_boundary', at(9)],
  ]);
  assert.deepEqual(box.column(`SELECT text FROM session_markers WHERE kind = 'signals'`), ['turns=2 compactions=1']);
  assert.deepEqual(box.column('SELECT timestamp_ms FROM history ORDER BY 1'), [at(1), at(11)]);
  assert.deepEqual(
    box.rows('SELECT child_session_id, child_agent_type, spawned_at_ms, child_has_events FROM session_relationships'),
    [['grok-helper', 'explore', at(6), 0]],
  );
  assert.deepEqual(box.rows('SELECT title, session_kind, first_activity_ms, last_activity_ms FROM sessions'), [
    ['Price formatter', 'interactive', at(1), at(14)],
  ]);
}

test('a sync stores a session, and leaves it alone while it is unchanged', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  assertSeedRows(box);
  await assertSweepChangesNothing(box);
});

test('discovery describes a session, and hydration stores what a sync does', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.discoverSessions();
  assert.deepEqual(
    box.rows('SELECT session_id, cwd, git_branch, first_prompt, models_json, last_activity_ms FROM sessions'),
    [[id, CWD, 'main', 'Add a price formatter to the shop', `["${MODEL}"]`, at(14)]],
  );

  const first = await hydrate(id);
  assertSeedRows(box);
  assert.deepEqual(codes(first), ['GROK_TIMESTAMP_FROM_TURN', 'GROK_REASONING_ENCRYPTED', 'GROK_UPDATES_ROWS_UNREAD']);
  assert.deepEqual(box.column('SELECT records_parsed FROM session_hydration_checkpoints'), [SEED_CHAT.length + 5]);
  const again = await hydrate(id);
  assert.deepEqual([again.status, caveats(again)], ['unchanged', caveats(first)]);

  box.write(`${folder(id)}/summary.json`, { info: { id: 'another' } });
  await assert.rejects(hydrate(id), coded('SESSION_SOURCE_MISMATCH', /identity does not match/));
});

test('a session that shrinks loses those rows, and a subagent that appears is noted on its edge', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  await zarvick.sync();
  writeSession(box, 'grok-helper', [user('Look around')]);
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT child_has_events FROM session_relationships'), [1]);

  writeSession(box, id, SEED_CHAT.slice(0, 3));
  for (const name of ['subagents', 'compaction_checkpoints', 'signals.json']) box.remove(`${folder(id)}/${name}`);
  await zarvick.sync();
  const own = (table, column) => box.column(`SELECT ${column} FROM ${table} WHERE session_id = '${id}' ORDER BY id`);
  assert.deepEqual(own('session_events', 'event_uid'), ['ev:a', 'ev:a#1']);
  assert.deepEqual(own('session_markers', 'marker_uid'), ['r0', 'prompt_context']);
  assert.deepEqual([own('history', 'timestamp_ms'), own('tool_calls', 'id'), countedInput(box)], [[at(1)], [], [100]]);
  assert.deepEqual(box.rows('SELECT * FROM session_relationships'), []);
});

test('a bare chat history is named by its path and timed by its neighbours', async (t) => {
  const box = sandbox(t);
  const chat = [
    user('First'),
    user('Carry on', { synthetic_reason: 'compaction', timestamp: at(5) / 1000 + 0.5 }),
    { role: 'ASSISTANT', content: [{ type: 'tool_use', name: 'Task', input: { description: '', prompt: 'Fix it' } }] },
    result(undefined, 'done'),
  ];
  const path = writeSession(box, 'bare', chat, {
    'events.jsonl': [{ ts: at(2), model_id: 'early' }, 'junk', { ts: at(1) }],
  });
  box.append(path, '{"type":"user","cont');
  await zarvick.discoverSessions();
  const answer = await hydrate('bare');

  assert.deepEqual(box.rows('SELECT event_uid, ts_ms, cwd FROM session_events ORDER BY id'), [
    ['r0', at(1), CWD],
    ['tool:r2:t0', at(5.5), CWD],
    ['result:r3:result', at(5.5), CWD],
  ]);
  assert.deepEqual(box.rows('SELECT kind, payload_json FROM session_markers'), [
    ['synthetic_turn', '{"synthetic_reason":"compaction"}'],
  ]);
  assert.deepEqual(box.column('SELECT models_json FROM sessions'), ['["early"]']);
  assert.deepEqual(codes(answer), [
    'GROK_USAGE_CONTEXT_PROXY_ONLY',
    'GROK_TIMESTAMP_FROM_TURN',
    'GROK_SUBAGENT_SPAWN_UNLINKED',
  ]);
  assert.match(caveats(answer)[1].message, /^2 record\(s\) took .* and 1 took/);
});

test('only a chat history without times and without updates is said to lack both', async (t) => {
  const box = sandbox(t);
  const missing = 'GROK_UPDATES_STREAM_MISSING';
  writeSession(box, 'untimed', [user('First'), user('Then')]);
  writeSession(box, 'timed', [user('First', { timestamp: at(1) / 1000 }), user('Then')]);
  await zarvick.discoverSessions();
  assert.ok(codes(await hydrate('untimed')).includes(missing));
  assert.ok(!codes(await hydrate('timed')).includes(missing));
});

test('a recorded start decides where turns begin, and each turn gives its usage to its best event', async (t) => {
  const box = sandbox(t);
  const updates = [
    update('user_message_chunk', undefined, { turnStartMs: at(1) }),
    update('tool_call', 2, { id: 'c1' }),
    update('user_message_chunk', 3, { turnStartMs: at(1) }),
    update('turn_completed', 4, { usage: { inputTokens: 10 } }),
    update('turn_completed', 6, { turnStartMs: at(5), usage: { inputTokens: 20 } }),
  ];
  writeSession(box, 's', [user('One'), assistant('', call('c1', 'grep', {})), user('Two')], {
    'updates.jsonl': updates,
  });
  await zarvick.discoverSessions();
  assert.match(caveats(await hydrate('s'))[0].message, /^1 of 2 grok turns/);
  assert.deepEqual(
    box.rows(`SELECT event_uid, ts_ms, token_json ->> '$.usage.inputTokens' FROM session_events ORDER BY id`),
    [
      ['r0', at(1), null],
      ['tool:c1', at(2), 10],
      ['r2', at(3), null],
    ],
  );
});

test("a catalog read leaves the summary's model, and a full read after it all that served the session", async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [user('One'), assistant('Two')], {
    'summary.json': { model: MODEL },
    'updates.jsonl': [update('agent_message_chunk', 1, { _meta: { modelId: 'grok-fast' } })],
  });
  const models = () => JSON.parse(box.column('SELECT models_json FROM sessions')[0]);
  await zarvick.sync();
  assert.deepEqual(models(), [MODEL]);
  await hydrate('s');
  assert.deepEqual(models(), [MODEL, 'grok-fast']);
});

test('an event log that is a folder does not keep a session from being synced', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [user('One')], { 'events.jsonl/inside': '' });
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT prompt FROM history'), ['One']);
});

test('tool targets', async (t) => {
  const cases = [
    ['apply_patch', '*** Begin Patch\n*** Update File: src/main.c\n', 'src/main.c', true],
    ['view', { diff: '+++ /dev/null\n+++ b/kept.txt' }, 'kept.txt', false],
    ['tools.Edit-File', { patch: 1, diff: '+++ b/no', path: ' ', file_path: ' /a ' }, '/a', true],
    ['Bash', { command: ['ls'], cmd: 'pwd' }, 'pwd', false],
    ['web-search', { url: 'https://example.com' }, null, false],
    ['write', '\nsecond line', '', true],
  ];
  const box = sandbox(t);
  writeSession(box, 's', [assistant('', ...cases.map(([name, args], index) => call(`c${index}`, name, args)))]);
  await zarvick.sync();
  assert.deepEqual(
    box.rows('SELECT target, file_path FROM tool_calls LEFT JOIN file_edits USING (tool_use_id) ORDER BY tool_use_id'),
    cases.map(([, , target, edits]) => [target, edits ? target : null]),
  );
});

test('the usage log takes over the turns it covers, once for each line, and survives a rewrite', async (t) => {
  const box = sandbox(t);
  box.write(
    USAGE_LOG,
    jsonl({ pid: 7, model_id: 'grok-heavy' }, logged('grok-seed', 8, 60), 'junk', logged('grok-seed', 8, 60)),
  );
  await zarvick.sync();
  assert.deepEqual([box.column('SELECT session_id FROM grok_unified_usage'), countedInput(box)], [['grok-seed'], []]);

  const id = seed(box);
  await zarvick.sync();
  assert.deepEqual(countedInput(box), [60, 200]);
  assert.equal(codes(await hydrate(id))[0], 'GROK_USAGE_MIXED_SOURCES');

  const late = jsonl(logged(id, 20, 80));
  box.append(USAGE_LOG, jsonl(logged(id, 12, 70)) + late.slice(0, 9));
  const answer = await hydrate(id);
  assert.deepEqual([answer.status, codes(answer), countedInput(box)], ['unchanged', [], [60, 70]]);

  box.append(USAGE_LOG, late.slice(9));
  writeSession(box, id, [...SEED_CHAT, user('More')]);
  await zarvick.sync();
  assert.deepEqual(countedInput(box), [60, 70, 80]);
  assert.deepEqual(box.column(`SELECT DISTINCT model FROM session_events WHERE raw_kind = 'unified_log_usage'`), [
    'grok-heavy',
  ]);
  assert.deepEqual(box.rows(`SELECT last_activity_ms, models_json LIKE '%"grok-heavy"]' FROM sessions`), [[at(20), 1]]);
});

test('a logged call without a time takes over every turn, and a rewrite leaves those turns as they are', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  box.write(USAGE_LOG, jsonl(logged(id, 0, 60, { ts: null })));
  await zarvick.sync();
  const turns = () =>
    box.rows(`SELECT revision, token_json FROM session_events WHERE token_json LIKE '%"turn_usage"%'`);
  const before = turns();
  assert.deepEqual([before.length, countedInput(box)], [2, [60]]);

  const answer = await hydrate(id);
  assert.deepEqual([turns(), codes(answer).filter((code) => code.includes('USAGE'))], [before, []]);
});

test('a session that is marked for a replay gets its usage from the whole log again', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  box.write(USAGE_LOG, jsonl(logged(id, 30, 60), logged('other', 30, 70)));
  await zarvick.sync();
  const markers = () => box.column(`SELECT key FROM store_settings WHERE key LIKE '%${id}'`);
  for (const read of [() => hydrate(id), () => (writeSession(box, 'new', []), zarvick.sync())]) {
    box.sql(
      `DELETE FROM grok_unified_usage; INSERT INTO store_settings (key, value) VALUES ('retention.grok_usage_replay:${id}', '1')`,
    );
    await read();
    assert.deepEqual([box.column('SELECT session_id FROM grok_unified_usage'), markers()], [[id], []]);
  }
});

test('a usage log that cannot be examined costs a hydration only a diagnostic', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  box.write('.grok/logs', 'not a folder');
  await zarvick.discoverSessions();
  assert.equal(codes(await hydrate(id)).at(-1), 'GROK_UNIFIED_LOG_UNREADABLE');
});

test('a damaged session keeps its rows and does not stop the others', async (t) => {
  const damages = {
    'summary.json': ['{', /summary.json is present but not valid JSON/],
    'updates.jsonl': ['\n{\n', /updates.jsonl: line 2 is not valid JSON: invalid JSON/],
    'signals.json': [Buffer.from([0xff]), /read Grok sidecar/],
  };
  const box = sandbox(t);
  for (const [name, [content, message]] of Object.entries(damages)) {
    const id = seed(box);
    await zarvick.sync();
    box.write(`${folder(id)}/${name}`, content);
    writeSession(box, name, [user(`Beside ${name}`)]);
    await zarvick.sync();
    assert.deepEqual(box.column(`SELECT count(*) FROM session_events WHERE session_id IN ('${id}', '${name}')`), [10]);
    await assert.rejects(hydrate(id), coded('HYDRATION_FAILED', message));
  }
});

test('GROK_HOME moves the root', async (t) => {
  const box = sandbox(t);
  seed(box);
  process.env.GROK_HOME = box.path('elsewhere');
  fs.renameSync(box.path('.grok'), process.env.GROK_HOME);
  await zarvick.sync();
  assertSeedRows(box);
});
