import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { test } from 'node:test';

import {
  CWD,
  HISTORY_DB,
  MODEL,
  START_MS,
  STATE_DB,
  agentItem,
  chat,
  rollout,
  spawnedBy,
  subagent,
  userItem,
  writeHistory,
  writeThreads,
} from '../fixtures/codex.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { assertContent, coldStore, contentOf } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { stampAsEarlier } from '../support/upgrade.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const DAY_MS = 86_400_000;

const hydrate = (sessionId, options) => zarvick.hydrateSession({ source: 'codex', sessionId, ...options });
const texts = (box) => box.column('SELECT text FROM session_events ORDER BY ts_ms, id');
const prompts = (box) => box.column('SELECT prompt FROM history ORDER BY timestamp_ms');
const locator = (box, id) => `sqlite:${box.path(STATE_DB)}#${id}`;

async function synced(t, ...threads) {
  const box = sandbox(t);
  writeThreads(box, ...threads);
  await zarvick.sync();
  return box;
}

test('a thread without a rollout is read from the databases', async (t) => {
  const items = [
    {
      id: 'u',
      type: 'userMessage',
      content: [{ text: 'Fix it' }, { type: 'input_image', image_url: 'file:///a.png' }],
    },
    { id: 'r1', type: 'reasoning', summary: [], content: [{ text: 'Hm' }, { text: 'Yes' }] },
    { id: 'r2', type: 'reasoning' },
    { id: 'r3', type: 'reasoning', summary: ['Look first.'], content: [] },
    { id: 'r4', type: 'reasoning', summary: [' '], content: [] },
    { id: 'c', type: 'commandExecution', command: 'make', exitCode: 2, status: 'completed', aggregatedOutput: null },
    { id: 'm', type: 'mcpToolCall', tool: 'find', arguments: { q: 1 }, error: true, result: { b: 1, a: 2 } },
    { id: 'f', type: 'fileChange', changes: [{ path: 'a.js' }, {}, { path: 'c.js' }] },
    { id: 'k', type: 'contextCompaction' },
    { id: 'n', type: 'novelty' },
    agentItem('a', 'Fixed', { phase: 'final_answer' }),
  ];
  const box = await synced(t, {
    id: 't',
    items,
    turns: [{ turn_id: 'x', error_json: 'boom' }],
    name: 'Named',
    title: 'Titled',
    tokens_used: 0,
  });

  assert.deepEqual(
    box.rows(
      'SELECT event_uid, kind, substr(text, 1, 13), result_status, error_signal FROM session_events ORDER BY id',
    ),
    [
      ['u', 'text', 'Fix it', null, null],
      ['u:input_image:1', 'text', '[Image unavai', null, null],
      ['r1', 'thinking', 'Hm\nYes', null, null],
      ['r3', 'thinking', 'Look first.', null, null],
      ['c', 'tool_use', 'make', null, null],
      ['c:result', 'tool_result', 'null', 'errored', 'exit_code'],
      ['m', 'tool_use', null, null, null],
      ['m:result', 'tool_result', '{"a":2,"b":1}', 'errored', 'mcp_err'],
      ['f', 'tool_use', 'file changes', null, null],
      ['a', 'text', 'Fixed', null, null],
    ],
  );
  assert.deepEqual(box.rows('SELECT name, is_error FROM tool_calls ORDER BY id'), [
    ['shell', 1],
    ['mcp:unknown.find', 1],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, structured_patch_json FROM file_edits ORDER BY id'), [
    ['f:0', '{"path":"a.js"}'],
    ['f:2', '{"path":"c.js"}'],
  ]);
  assert.deepEqual(
    box.rows("SELECT marker_uid, kind, payload_json FROM session_markers WHERE kind <> 'session_metadata' ORDER BY id"),
    [
      ['r2', 'reasoning', '{"id":"r2","type":"reasoning"}'],
      ['r4', 'reasoning', '{"content":[],"id":"r4","summary":[" "],"type":"reasoning"}'],
      ['k', 'compaction', '{"id":"k","type":"contextCompaction"}'],
      ['n', 'unknown', '{"id":"n","type":"novelty"}'],
      ['a:phase', 'message_phase', '{"phase":"final_answer"}'],
      ['turn:x:error', 'turn_error', '{"raw":"boom"}'],
      ['sqlite:tokens_used', 'usage_snapshot', '{"accounting":"cumulative","tokens_used":0}'],
    ],
  );
  const [thread] = box.column("SELECT payload_json FROM session_markers WHERE marker_uid = 'sqlite:thread'");
  const { content_hash, ...members } = JSON.parse(thread);
  assert.match(content_hash, /^[0-9a-f]{64}$/);
  assert.deepEqual(members, {
    agent_nickname: null,
    agent_role: null,
    archived: false,
    history_ids: box.column('SELECT id FROM history'),
    name: 'Named',
    next_rollout_byte_offset: 1000,
    source: 'cli',
  });
  assert.deepEqual(
    box.rows('SELECT raw_path, title, last_assistant_text, models_json, discovery_state FROM sessions'),
    [[locator(box, 't'), 'Named', 'Fixed', `["${MODEL}"]`, 'full']],
  );
  assert.deepEqual(prompts(box), ['Fix it']);
});

test('a changed thread replaces its rows, but not a prompt that the history file has too', async (t) => {
  const box = sandbox(t);
  writeThreads(box, {
    id: 't',
    items: [
      userItem('1', 'Typed'),
      userItem('2', 'Retracted'),
      { id: 'f', type: 'fileChange', changes: [{ path: 'a' }] },
    ],
  });
  writeHistory(box, { session_id: 't', ts: START_MS / 1000 + 1, text: 'Typed' });
  await zarvick.sync();
  writeThreads(box, { id: 't', items: [userItem('3', 'Instead', { ts: START_MS + 9000 })] });
  await zarvick.sync();
  assert.deepEqual(
    [texts(box), prompts(box), box.sql('SELECT * FROM file_edits')],
    [['Instead'], ['Typed', 'Instead'], []],
  );
});

test('the databases fill in for a rollout that is behind, until it catches up', async (t) => {
  const box = sandbox(t);
  const session = rollout('t')
    .start()
    .user('Again')
    .command('call', 'ls', 'a.js')
    .item('custom_tool_call', { call_id: 'edit', name: 'apply_patch', input: '*** Add File: b.js' });
  const path = session.write(box);
  session.user('Again').assistant('Done').complete();
  const at = (seconds) => ({ ts: START_MS + seconds * 1000 });
  const items = [
    userItem('u1', 'Again', at(3)),
    { id: 'call', type: 'commandExecution', command: 'ls', aggregatedOutput: 'a.js', ...at(5) },
    { id: 'edit', type: 'fileChange', changes: [{ path: 'b.js' }], ...at(8) },
    userItem('u2', 'Again', at(8)),
    agentItem('a', 'Done', at(11)),
  ];
  writeThreads(box, { id: 't', items, rollout_path: path, offset: session.text.length });
  const conversation = ['Again', 'exec_command ls', 'a.js', 'apply_patch b.js', 'Again', 'Done'];

  await zarvick.sync();
  assert.deepEqual([texts(box), prompts(box)], [conversation, ['Again', 'Again']]);
  assert.deepEqual(box.column('SELECT name FROM tool_calls UNION ALL SELECT file_path FROM file_edits ORDER BY 1'), [
    'apply_patch',
    'b.js',
    'exec_command',
  ]);
  assert.deepEqual(box.rows("SELECT marker_uid, payload_json FROM session_markers WHERE kind = 'rollout_overlap'"), [
    ['sqlite:overlap:u1', '{"rollout_event_uid":"3:response_item_user_message"}'],
  ]);
  assert.deepEqual(box.column('SELECT raw_path FROM sessions'), [locator(box, 't')]);

  session.write(box);
  await zarvick.sync();
  assert.deepEqual([texts(box), prompts(box)], [conversation, ['Again', 'Again']]);
  assert.deepEqual(
    box.sql(
      "SELECT id FROM session_events WHERE raw_kind IS NOT NULL UNION ALL SELECT id FROM session_markers WHERE subkind = 'sqlite'",
    ),
    [],
  );
  assert.deepEqual(box.column('SELECT raw_path FROM sessions'), [path]);
});

test('a rollout is complete when it is as long as the last projection row of its thread says', async (t) => {
  // The offsets of the thread's projection rows, in the order they were written, and whether the rollout speaks.
  const cases = {
    negative: [[-1], true],
    'long enough at last': [[1e9, 10], true],
    'too short at last': [[10, 1e9], false],
  };
  for (const [name, [offsets, isComplete]] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      const path = rollout('t').turn('Ask t', 'Answer t').write(box);
      writeThreads(box, { ...chat('t'), rollout_path: path });
      const rows = offsets.map((offset) => `('t', 2, ${offset})`).join(', ');
      sqlite(
        box.path(HISTORY_DB),
        `DROP TABLE thread_history_projection_state;
         CREATE TABLE thread_history_projection_state (thread_id TEXT, next_rollout_ordinal INTEGER,
           next_rollout_byte_offset INTEGER);
         INSERT INTO thread_history_projection_state VALUES ${rows};`,
      );
      await zarvick.sync();
      assert.deepEqual(box.column('SELECT raw_path FROM sessions'), [isComplete ? path : locator(box, 't')]);
    });
  }
});

test('an empty parent id names no parent', async (t) => {
  const box = sandbox(t);
  writeThreads(box, { ...chat('t'), source: JSON.stringify(spawnedBy('')) });
  sqlite(box.path(STATE_DB), "INSERT INTO thread_spawn_edges VALUES ('', 't', 'open')");
  await zarvick.sync();
  assert.deepEqual(texts(box), ['Ask t', 'Answer t']);
  assert.deepEqual(box.rows('SELECT parent_session_id, child_session_id FROM session_relationships'), []);

  // An edge that an older capture made goes at the next sync.
  box.sql(`INSERT INTO session_relationships (source, parent_session_id, child_session_id, relationship,
    relationship_uid, identity_status, evidence_kind, created_ms, updated_ms)
    VALUES ('codex', '', 't', 'delegated', 'child:t', 'observed', 'codex_sqlite_thread_source', 0, 0)`);
  const stateFile = box.statePath;
  const { codex_empty_parent_edges, source_fingerprint, ...older } = JSON.parse(fs.readFileSync(stateFile));
  fs.writeFileSync(stateFile, JSON.stringify(older));
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT parent_session_id, child_session_id FROM session_relationships'), []);
});

test('a message matches the nearest unclaimed one of the rollout within five seconds', async (t) => {
  const box = sandbox(t);
  const say = { message: 'Yes' };
  const rollout_path = rollout('t')
    .event('agent_message', say)
    .event('agent_message', say)
    .event('agent_message', say)
    .write(box);
  const items = [8001, 2500, 2400, 8000, 1000].map((ms) => agentItem(`at${ms}`, 'Yes', { ts: START_MS + ms }));
  writeThreads(box, { id: 't', items, rollout_path, offset: 1e6 });
  await zarvick.sync();
  assert.deepEqual(
    box.rows(
      "SELECT marker_uid, payload_json ->> 'rollout_event_uid' FROM session_markers WHERE kind = 'rollout_overlap' ORDER BY id",
    ),
    [
      ['sqlite:overlap:at2500', '2:agent_message'],
      ['sqlite:overlap:at2400', '3:agent_message'],
      ['sqlite:overlap:at1000', '1:agent_message'],
    ],
  );
});

test('a pass takes fifty threads a sync, newest first, and leaves old ones alone', async (t) => {
  const now = Date.now();
  const threads = Array.from({ length: 60 }, (_, index) => chat(`t${100 + index}`, { updated_at_ms: now }));
  const box = await synced(
    t,
    ...threads,
    chat('old', { updated_at_ms: now - 31 * DAY_MS }),
    chat('legacy', { history_mode: 'legacy' }),
  );
  const captured = () => box.rows('SELECT COUNT(*), MIN(session_id) FROM sessions')[0];
  assert.deepEqual(captured(), [50, 't110']);
  await zarvick.sync();
  assert.deepEqual(captured(), [60, 't100']);

  process.env.ZARVICK_CODEX_SQLITE_MAX_AGE_DAYS = '0';
  await zarvick.sync();
  await zarvick.sync();
  assert.deepEqual(captured(), [61, 'old']);
});

test('a malformed thread is skipped, and tried again', async (t) => {
  const box = sandbox(t);
  writeThreads(box, chat('bad'), chat('good'));
  const setItem = (json) =>
    sqlite(
      box.path(HISTORY_DB),
      `UPDATE thread_items SET item_json = '${json}' WHERE thread_id = 'bad' AND item_id = 'a'`,
    );
  setItem('{"id":"other"}');
  await zarvick.sync();
  assert.deepEqual(texts(box), ['Ask good', 'Answer good']);
  await assert.rejects(hydrate('bad'), coded('HYDRATION_FAILED', 'Codex item ID mismatch'));

  setItem('{"id":"a","text":"Mended"}');
  await zarvick.sync();
  assert.deepEqual(texts(box), ['Ask good', 'Ask bad', 'Answer good', 'Mended']);
});

test('databases that cannot be used are reported, lose nothing and are not written', async (t) => {
  const lock = async (box, t) => {
    const holder = spawn('sqlite3', [box.path(STATE_DB)]);
    t.after(() => holder.stdin.end());
    holder.stdin.write("BEGIN EXCLUSIVE; SELECT 'locked';\n");
    await once(holder.stdout, 'data');
  };
  const cases = {
    newer: [(box) => box.write('.codex/state_6.sqlite', ''), 'unsupported Codex state_6.sqlite; supported version: 5'],
    incomplete: [(box) => box.remove(HISTORY_DB), 'incomplete Codex SQLite history pair under'],
    damaged: [(box) => box.write(STATE_DB, 'x'.repeat(4096)), 'file is not a database'],
    locked: [lock, 'database is locked'],
  };
  for (const [name, [spoil, reason]] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const box = await synced(t, chat('t'));
      await spoil(box, t);
      rollout('r', { startMs: START_MS + DAY_MS })
        .turn('Ask r', 'Answer r')
        .write(box);
      const before = fs.readFileSync(box.path(STATE_DB));

      const { stderr } = await box.spawn('await zarvick.discoverSessions(); await zarvick.sync();').done;
      assert.ok(stderr.startsWith('zarvick: [codex] skipping SQLite history: ') && stderr.includes(reason), stderr);
      assert.deepEqual(texts(box), ['Ask t', 'Answer t', 'Ask r', 'Answer r']);
      assert.deepEqual(fs.readFileSync(box.path(STATE_DB)), before);
    });
  }
});

test('a database whose version is spelled with a sign or zeros is read as that version', async (t) => {
  for (const name of ['state_005.sqlite', 'state_+5.sqlite']) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      writeThreads(box, chat('t'));
      fs.renameSync(box.path(STATE_DB), box.path('.codex', name));
      await zarvick.sync();
      assert.deepEqual(texts(box), ['Ask t', 'Answer t']);
      assert.equal((await hydrate('t')).status, 'hydrated');
    });
  }
});

test('hydration gathers related threads from wherever each is complete', async (t) => {
  const box = sandbox(t);
  const child = (id, parent, more) => chat(id, { source: spawnedBy(parent), ...more });
  const spawn = { id: 's', type: 'collabAgentToolCall', receiverThreadIds: ['by-item', 7, 'root'] };
  const rollout_path = subagent('on-disk', 'root').turn('Task', 'Done').write(box);
  writeThreads(
    box,
    { id: 'root', items: [spawn], children: ['on-disk'] },
    child('by-item', 'root'),
    child('on-disk', 'root', { rollout_path, offset: 1, children: ['grandchild'] }),
    child('grandchild', 'on-disk'),
  );
  assert.deepEqual(
    (await zarvick.discoverSessions()).sessions.map(({ rawPath }) => rawPath),
    [locator(box, 'root')],
  );
  assert.equal((await hydrate('root', { includeRelated: false })).evidence.events, 1);

  const result = await hydrate('root');
  assert.deepEqual(
    [result.relatedSessionIds, result.evidence.events, result.capability],
    [['by-item', 'grandchild', 'on-disk'], 7, 'full'],
  );
  assert.match(result.indexedThrough.sourceStamp, /^codex-sqlite-v2:sha256:[0-9a-f]{64}$/);
  assert.deepEqual([box.column('SELECT session_id FROM sessions'), prompts(box)], [['root'], []]);
  assert.equal((await hydrate('root')).status, 'unchanged');

  sqlite(box.path(STATE_DB), "DELETE FROM threads WHERE id = 'by-item'");
  const { diagnostics } = await hydrate('root');
  assert.ok(diagnostics.some(({ message }) => message === 'Codex related thread search or acquisition was incomplete'));
});

test('a thread with too many rows or relatives is refused, not cut short', async (t) => {
  const box = sandbox(t);
  const receiverThreadIds = Array.from({ length: 1024 }, (_, index) => `gone-${index}`);
  writeThreads(box, chat('long', { archived: 2 }), {
    id: 'wide',
    items: [{ id: 's', type: 'collabAgentToolCall', receiverThreadIds }],
  });
  sqlite(
    box.path(HISTORY_DB),
    "INSERT INTO thread_turns (thread_id, turn_id) SELECT 'long', value FROM generate_series(1, 100001)",
  );
  await zarvick.discoverSessions();
  await assert.rejects(hydrate('long'), coded('HYDRATION_FAILED', 'Codex turn capture exceeds safety limit'));

  const { stdout } = await box.spawn(
    "await zarvick.hydrateSession({ source: 'codex', sessionId: 'wide' }).catch((error) => console.log(error.message));",
  ).done;
  assert.match(stdout, /Codex related thread capture exceeds safety limit/);
  assert.deepEqual(texts(box), []);
});

test('hydration follows a session between its rollout and the databases', async (t) => {
  const box = sandbox(t);
  const session = rollout('t').event('user_message', { message: 'Ask t' });
  const rollout_path = session.write(box);
  await zarvick.discoverSessions();
  const observed = () => box.column('SELECT raw_locator FROM session_observations');

  session.assistant('Answer t');
  writeThreads(box, chat('t', { rollout_path, offset: session.text.length }));
  await hydrate('t');
  assert.deepEqual([texts(box), observed()], [['Ask t', 'Answer t'], [locator(box, 't')]]);

  session.write(box);
  await hydrate('t');
  assert.deepEqual(
    [box.column('SELECT event_uid FROM session_events ORDER BY id'), observed()],
    [['1:user_message', '2:agent_message'], [rollout_path]],
  );
});

test('a thread whose write the store refuses costs only itself, and is read again with the threads it took along', async (t) => {
  const box = sandbox(t);
  await zarvick.sync();
  const now = Date.now();
  writeThreads(box, ...['a', 'b', 'c'].map((id, index) => chat(id, { updated_at_ms: now + index })));
  // Threads are taken newest first. c's rows break a deferred rule, so the commit that b's refused write makes fails
  // and takes c's rows along.
  box.sql(`
    CREATE TABLE lock_parent (id INTEGER PRIMARY KEY);
    CREATE TABLE lock_child (parent INTEGER REFERENCES lock_parent (id) DEFERRABLE INITIALLY DEFERRED);
    CREATE TRIGGER lock_c AFTER INSERT ON session_events WHEN NEW.session_id = 'c'
      BEGIN INSERT INTO lock_child VALUES (1); END;
    CREATE TRIGGER refuse_b BEFORE INSERT ON session_events WHEN NEW.session_id = 'b'
      BEGIN SELECT RAISE(ABORT, 'refused'); END;`);
  const stored = () => box.column('SELECT DISTINCT session_id FROM session_events ORDER BY 1');
  await zarvick.sync();
  assert.deepEqual(stored(), ['a']);

  box.sql('DROP TRIGGER lock_c; DROP TRIGGER refuse_b');
  await zarvick.sync();
  assert.deepEqual(stored(), ['a', 'b', 'c']);
});

/**
 * A parent and its subagent, each in a rollout and in the databases, which name the rollouts where a home that was
 * moved had them: each rollout holds all of its thread, which the databases, looking where they name it, find behind.
 */
function movedHome(box) {
  const parentRollout = rollout('p').turn('Ask p', 'Answer p');
  const childRollout = subagent('c', 'p').turn('Task c', 'Done c');
  const moved = (session) => ({ rollout_path: `/moved${session.file.slice('.codex'.length)}`, offset: 1 });
  for (const session of [parentRollout, childRollout]) session.write(box);
  writeThreads(
    box,
    chat('p', {
      ...moved(parentRollout),
      children: ['c'],
      name: 'Named',
      title: 'Titled',
      updated_at_ms: Date.now() - 60_000,
    }),
    chat('c', {
      ...moved(childRollout),
      source: spawnedBy('p'),
      thread_source: 'subagent',
      updated_at_ms: Date.now() - 60_000,
    }),
  );
}

test('a thread whose rollout is named elsewhere is captured again whenever its rollout takes over', async (t) => {
  const box = sandbox(t);
  movedHome(box);
  const captured = () => [
    box.rows("SELECT session_id, marker_uid, payload_json FROM session_markers WHERE subkind = 'sqlite' ORDER BY 1, 2"),
    box.rows(
      'SELECT parent_session_id, child_session_id, evidence_kind, evidence_locator, spawned_at_ms FROM session_relationships',
    ),
  ];
  await zarvick.sync();
  const cold = captured();
  assert.deepEqual(cold[1], [['p', 'c', 'codex_sqlite_thread_source', locator(box, 'c'), START_MS]]);

  // A hydration reads the rollouts, which take over from the captures that they reach; the databases, looking where
  // they name the rollouts, still find the threads behind, and the captures are taken again.
  for (const order of [['hydrate'], ['hydrate', 'sync']]) {
    for (const step of order) await (step === 'sync' ? zarvick.sync() : hydrate('p'));
    assert.deepEqual(captured(), cold, order.join(', '));
  }

  // Archived, the rollout is read again from its start, and still the databases' account stands.
  fs.mkdirSync(box.path('.codex/archived_sessions'));
  fs.renameSync(
    box.path('.codex/sessions/2025/01/01/rollout-p.jsonl'),
    box.path('.codex/archived_sessions/rollout-p.jsonl'),
  );
  await zarvick.sync();
  assert.deepEqual(captured(), cold);

  // An earlier version took the capture away; the next sync brings it back.
  box.sql(
    "DELETE FROM session_markers WHERE subkind = 'sqlite'; DELETE FROM session_events WHERE raw_kind IS NOT NULL",
  );
  await zarvick.sync();
  assert.deepEqual(captured(), cold);
});

test("a root thread's name titles its session, whichever of its files is read first", async (t) => {
  const orders = { sync: ['sync'], discovery: ['discover'], 'discovery, then sync': ['discover', 'sync'] };
  for (const [name, order] of Object.entries(orders)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      movedHome(box);
      for (const step of order) await (step === 'sync' ? zarvick.sync() : zarvick.discoverSessions());
      const catalog = await zarvick.listSessionCatalog();
      assert.deepEqual(
        catalog.map(({ sessionId, title }) => [sessionId, title]),
        [['p', 'Named']],
      );
    });
  }
});

/**
 * A thread of three turns, one of them an edit, in a rollout and in the databases, which name the rollout where a home
 * that was moved, restored or linked had it. Answers the rollout whole and cut to 60 % of its lines.
 */
function relocatedThread(box) {
  const session = rollout('r')
    .turn('Price the menu', 'Tea costs 4.')
    .start()
    .user('Fix the total')
    .patch('call-e', `${CWD}/cart.js`, '@@\n-return a;\n+return b;')
    .assistant('Fixed')
    .complete()
    .turn('Thanks', 'Welcome');
  const at = (text) => START_MS + 1000 * session.records.findIndex((record) => JSON.stringify(record).includes(text));
  const items = [
    userItem('u1', 'Price the menu', { ts: at('Price the menu') }),
    agentItem('a1', 'Tea costs 4.', { ts: at('Tea costs 4.') }),
    userItem('u2', 'Fix the total', { ts: at('Fix the total') }),
    { id: 'e', type: 'fileChange', changes: [{ path: `${CWD}/cart.js` }], ts: at('patch_apply_end') },
    agentItem('a2', 'Fixed', { ts: at('Fixed') }),
    userItem('u3', 'Thanks', { ts: at('Thanks') }),
    agentItem('a3', 'Welcome', { ts: at('Welcome') }),
  ];
  const whole = session.text;
  writeThreads(box, {
    id: 'r',
    items,
    rollout_path: `/moved${session.file.slice('.codex'.length)}`,
    offset: Buffer.byteLength(whole),
    updated_at_ms: Date.now() - 60_000,
  });
  const cut = jsonl(session.records.slice(0, Math.ceil(session.records.length * 0.6)));
  return { file: session.file, whole, cut };
}

const STORE_FOLDER = '.local/share/zarvick';

test('a thread whose databases name its rollout elsewhere is handed over once the rollout read reaches it', async (t) => {
  const orders = {
    'the rollout cut short, then whole': async (box, { file, whole, cut }) => {
      box.write(file, cut);
      await zarvick.sync();
      box.write(file, whole);
      await zarvick.sync();
    },
    'the databases first, then the rollout whole': async (box, { file, whole }) => {
      await zarvick.sync();
      box.write(file, whole);
      await zarvick.sync();
    },
    'a store put back from when the rollout was cut short, then synced twice': async (box, { file, whole, cut }) => {
      box.write(file, cut);
      await zarvick.sync();
      fs.cpSync(box.path(STORE_FOLDER), box.path('store-copy'), { recursive: true });
      box.write(file, whole);
      await zarvick.sync();
      fs.rmSync(box.path(STORE_FOLDER), { recursive: true });
      fs.cpSync(box.path('store-copy'), box.path(STORE_FOLDER), { recursive: true });
      await zarvick.sync();
      await zarvick.sync();
    },
  };
  for (const [name, steps] of Object.entries(orders)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      await steps(box, relocatedThread(box));
      assertContent(box.dbPath, contentOf(await coldStore(box)));
      assert.deepEqual(box.column("SELECT text FROM session_events WHERE role = 'user' ORDER BY ts_ms"), [
        'Price the menu',
        'Fix the total',
        'Thanks',
      ]);
    });
  }
});

test("a store that an earlier version left with a thread's capture and the rollout's path in its marker heals at the next sync", async (t) => {
  const marker = "source = 'codex' AND session_id = 'r' AND marker_uid = 'sqlite:thread'";
  const setMembers = (box, members) =>
    box.sql(`UPDATE session_markers SET payload_json = json_set(payload_json, ${members}) WHERE ${marker}`);
  // That version looked for the rollout where the databases name it, so it never handed a capture over, and it noted
  // that path in the thread's marker.
  const cases = {
    'beside the rollout that had reached the capture': (box, { file, whole }) => {
      const [offset] = box.column(
        `SELECT json_extract(payload_json, '$.next_rollout_byte_offset') FROM session_markers WHERE ${marker}`,
      );
      setMembers(box, "'$.next_rollout_byte_offset', 1000000000");
      // Long since written, the rollout is read again only for the upgrade.
      const settled = START_MS / 1000;
      fs.utimesSync(box.write(file, whole), settled, settled);
      return async () => {
        await zarvick.sync();
        setMembers(box, `'$.next_rollout_byte_offset', ${offset}`);
      };
    },
    'while the rollout is behind': () => async () => {},
  };
  for (const [name, older] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const box = sandbox(t);
      const thread = relocatedThread(box);
      box.write(thread.file, thread.cut);
      await zarvick.sync();
      await older(box, thread)();
      setMembers(box, "'$.rollout_path', '/moved/sessions/2025/01/01/rollout-r.jsonl'");
      const cold = contentOf(await coldStore(box));
      assert.notDeepEqual(contentOf(box.dbPath), cold);

      stampAsEarlier(box, [
        ['codex_sqlite_v2', 'codex_sqlite_v4'],
        ['codex_sqlite_captures_taken_back', 'codex_sqlite_captures_unknown'],
        ['codex_sqlite_handover', 'codex_sqlite_handover_unknown'],
      ]);
      await zarvick.sync();
      assertContent(box.dbPath, cold);
    });
  }
});
