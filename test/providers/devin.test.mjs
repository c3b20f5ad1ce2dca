import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { DATABASE, edit, node, ROOT, seed, START, state, writeSession } from '../fixtures/devin.mjs';
import { assertSweepChangesNothing, eventRows, onlySession, pick, prompts, syncWarnings } from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const OTTER = { source: 'devin', sessionId: 'brisk-otter' };
const ms = (seconds) => (START + seconds) * 1000;
const discover = (options) => zarvick.discoverSessions({ sources: ['devin'], ...options });
const markers = (box, columns) => box.rows(`SELECT marker_uid, ${columns} FROM session_markers ORDER BY marker_uid`);

function assertConversation(box) {
  assert.deepEqual(eventRows(box, 'event_uid, message_id, parent_id, role, kind, text, model, token_json'), [
    ['n1:text', 'ask', null, 'user', 'text', 'Price the café menu', null, null],
    ['n2:thinking', 'n2', 'ask', 'assistant', 'thinking', 'Look first.', 'swe-2', '{"num_tokens":12}'],
    ['n2:tool:call-1', 'n2', 'ask', 'assistant', 'tool_use', 'exec ls', 'swe-2', '{"num_tokens":12}'],
    ['n2:tool:call-2', 'n2', 'ask', 'assistant', 'tool_use', 'apply /src/shop/menu.md', 'swe-2', '{"num_tokens":12}'],
    ['n3:result:call-1', 'n3', 'n2', 'tool_result', 'tool_result', 'no such folder', null, null],
    ['n4:text', 'n4', 'n3', 'assistant', 'text', 'The menu is priced.', 'swe-1', null],
  ]);
  assert.deepEqual(eventRows(box, 'request_id, stop_reason, agent_version')[1], ['req-1', 'tool_calls', '1.2']);
  const result = eventRows(box, 'result_status, error_signal, ts_ms')[4];
  assert.deepEqual(result, ['errored', 'tool_call_state.status', ms(3)]);
  assert.deepEqual(box.rows('SELECT name, args_json, is_error FROM tool_calls ORDER BY id'), [
    ['exec', '{"command":"ls"}', 1],
    ['apply', '{}', 0],
  ]);
  assert.deepEqual(box.rows('SELECT file_path, cwd FROM file_edits'), [['/src/shop/menu.md', '/src/shop']]);
  const settings = '{"backend_type":"local","model":"swe-1","workspace_dirs":["/src/shop"]}';
  assert.deepEqual(markers(box, 'kind, ts_ms, text, payload_json'), [
    ['meta:agent', 'agent_manifest', ms(4), null, '{"agent_name":"devin","agent_version":"1.2","schema_version":1}'],
    ['meta:session', 'session_meta', ms(0), null, settings],
    ['meta:title', 'session_title', ms(0), 'Menu', null],
  ]);
  assert.deepEqual(prompts(box), ['Price the café menu']);
}

test('a sync stores the session, changes nothing the second time, and restores lost rows', async (t) => {
  const box = sandbox(t);
  seed(box);
  const original = fs.readFileSync(box.path(DATABASE));
  assert.deepEqual(await syncWarnings(box), []);
  assertConversation(box);
  const full = { discoveryState: 'full', lastAssistantText: 'The menu is priced.', lastActivityMs: ms(4) };
  assert.deepEqual(pick(await onlySession(), full), full);

  await assertSweepChangesNothing(box);

  box.sql("DELETE FROM session_markers WHERE marker_uid = 'meta:title'");
  await zarvick.sync();
  assertConversation(box);
  assert.deepEqual(fs.readFileSync(box.path(DATABASE)), original);
});

test('discovery lists the session, and hydration stores it under its fingerprint', async (t) => {
  const box = sandbox(t);
  seed(box);
  await discover();
  const shallow = {
    ...{ rawPath: box.path(DATABASE), cwd: '/src/shop', title: 'Menu', firstPrompt: 'Price the café menu' },
    ...{ firstActivityMs: ms(0), lastActivityMs: ms(4), models: ['swe-1', 'swe-2'], workspaceRoots: ['/src/shop'] },
  };
  assert.deepEqual(pick(await onlySession(), shallow), shallow);

  const { status, indexedThrough } = await zarvick.hydrateSession(OTTER);
  assert.equal(status, 'hydrated');
  assert.match(indexedThrough.sourceStamp, RegExp(`^${START + 4}:\\d+:4:4:10:\\d+:2:3:\\d+\\|\\d+:\\d+$`));
  assertConversation(box);
  assert.equal((await zarvick.hydrateSession(OTTER)).status, 'unchanged');
  box.remove(`${ROOT}/transcripts`);
  assert.match((await zarvick.hydrateSession(OTTER)).indexedThrough.sourceStamp, /\|absent$/);
});

test('hydration refuses a session that is hidden, and a store that is gone or not the configured one', async (t) => {
  const box = sandbox(t);
  seed(box);
  await discover();
  const refuses = (code, message) => assert.rejects(zarvick.hydrateSession(OTTER), coded(code, message));
  edit(box, 'UPDATE sessions SET hidden = 1');
  await refuses('SESSION_SOURCE_UNAVAILABLE', "Devin session 'brisk-otter' no longer exists or is hidden");

  fs.renameSync(box.path('.local/share/devin'), box.path('devin'));
  await refuses('SESSION_SOURCE_UNAVAILABLE', `Devin source ${box.path(DATABASE)} is unavailable`);
  process.env.XDG_DATA_HOME = box.home;
  process.env.ZARVICK_DB = box.dbPath;
  const [old, moved] = [box.path(DATABASE), box.path('devin/cli/sessions.db')];
  await refuses('SESSION_SOURCE_MISMATCH', `Devin catalog store ${old} does not match configured store ${moved}`);
});

test('discovery takes the newest visible sessions, and reads their first typed prompt', async (t) => {
  const box = sandbox(t);
  const blocks = ['\u3000a ', { type: 'image', text: 'no' }, { text: ' ' }, { text: 'b' }];
  const nodes = [node('user', 'injected', { metadata: { is_user_input: false } }), node('user', blocks)];
  writeSession(box, 'newest', nodes, { workspace_dirs: ['/a', 3] });
  writeSession(box, 'hidden', [], { last_activity_at: START + 9, hidden: 1 });
  writeSession(box, 'idle', [], { last_activity_at: null });
  const { sessions } = await discover({ limit: 1 });
  const listed = sessions.map((row) => [row.sessionId, row.firstPrompt, row.workspaceRoots]);
  assert.deepEqual(listed, [['newest', 'a\nb', []]]);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['a\nb']);
  assert.deepEqual(markers(box, 'payload_json')[0], ['meta:session', '{"workspace_dirs":["/a"]}']);
});

test('nodes that are no conversation become markers', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [
    { chat_message: '{cut', metadata: { summarized_from: 7 } },
    node('system', 'é'.repeat(600)),
    node('user', 'injected', { metadata: { is_user_input: false } }),
    node('user', '   '),
    node('Assistant', 'odd'),
    node('user', undefined),
    node('assistant', [], { thinking: ' ' }),
  ]);
  await zarvick.sync();
  assert.deepEqual(markers(box, 'kind, subkind, text, payload_json'), [
    ['n1:compaction', 'compaction_boundary', null, null, '{"summarized_from":7}'],
    ['n1:malformed', 'malformed_node', null, '{"summarized_from":7}', null],
    ['n2:system', 'system', null, 'é'.repeat(512), null],
    ['n3:synthetic', 'synthetic_turn', 'user', 'injected', null],
    ['n4:unsupported', 'unsupported_block', 'user_content', null, '{"content_type":"string"}'],
    ['n5:other', 'unknown', 'Assistant', 'odd', null],
  ]);
  assert.deepEqual(eventRows(box), []);
});

test('a tool call is put together from its message and its state, or from its state alone', async (t) => {
  const box = sandbox(t);
  const tool_calls = [
    { name: 'str_edit', arguments: { path: '/x' } },
    { id: 'w', arguments: { cmd: 'c' } },
  ];
  const states = [
    state('w', { title: 'Write', kind: 'write', rawInput: { filename: '/y' }, status: 'completed' }, {}),
    state('alone', { title: 'Run', rawInput: { command: 'ls' } }, { status: 'failed' }),
    state('answered', { title: 'Never a call' }, { status: 'canceled' }),
    state('empty', '{cut'),
  ];
  const results = [node('tool', 'r', { tool_call_id: 'answered' }), node('tool', undefined)];
  writeSession(box, 's', [node('assistant', '', { tool_calls }), ...results], { states });
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, text, tool_use_id, result_status, call_index, event_index'), [
    ['n1:tool:n1:0', 'str_edit /x', null, null, null, null],
    ['n1:tool:w', 'Write /y', null, null, null, null],
    ['n2:result:answered', 'r', 'answered', 'cancelled', 0, 0],
    ['n3:result:', null, '', 'unknown', null, 1],
    ['tcs:alone:tool', 'Run ls', null, null, null, null],
  ]);
  assert.deepEqual(box.rows('SELECT tool_use_id, message_id, is_error FROM tool_calls ORDER BY id'), [
    ['n1:0', 'n1', null],
    ['w', 'n1', null],
    ['alone', 'tcs:alone', 1],
  ]);
  assert.deepEqual(box.column('SELECT file_path FROM file_edits'), ['/x']);
});

test('an edit of a node without a time is followed', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [{ ...node('user', 'apple'), created_at: null }]);
  await zarvick.sync();
  edit(box, "UPDATE message_nodes SET chat_message = replace(chat_message, 'apple', 'lemon')");
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT prompt, timestamp_ms FROM history'), [['lemon', ms(0)]]);
});

test('a session that has shrunk is rewritten once', async (t) => {
  const box = sandbox(t);
  writeSession(box, 's', [node('user', 'kept'), node('user', 'undone')]);
  await zarvick.sync();
  edit(box, "DELETE FROM message_nodes WHERE chat_message LIKE '%undone%'");
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT prompt FROM history'), ['kept']);

  box.sql("UPDATE session_events SET text = 'left alone'");
  writeSession(box, 'other', []);
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT text FROM session_events'), ['left alone']);
});

test('a hidden session is retired, and a prompt that another session shares moves there', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'first', [node('user', 'shared'), node('user', 'own')]);
  writeSession(box, 'fork', [node('user', 'shared')]);
  await zarvick.sync();
  edit(box, "UPDATE sessions SET hidden = 1 WHERE id = 'first'");
  assert.deepEqual(await syncWarnings(box), []);
  assert.deepEqual(box.rows('SELECT session_id, prompt FROM history'), [['fork', 'shared']]);
  assert.equal((await onlySession()).sessionId, 'fork');

  edit(box, 'DELETE FROM sessions');
  await zarvick.sync();
  assert.deepEqual(Object.values(box.dump()).flat(), []);
});

test('neither a rewrite nor a retirement destroys remote rows', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  box.sql(`
    INSERT INTO session_presences (source, session_id, location, raw_locator)
      VALUES ('devin', 'brisk-otter', 'remote', 'cloud:1');
    UPDATE session_events SET location = 'both' WHERE event_uid IN ('n1:text', 'n4:text');
    UPDATE tool_calls SET location = 'remote' WHERE tool_use_id = 'call-1';`);
  edit(box, 'DELETE FROM message_nodes WHERE node_id > 1; DELETE FROM tool_call_state');
  await syncWarnings(box);
  assert.deepEqual(eventRows(box, 'event_uid, location'), [
    ['n1:text', 'both'],
    ['n4:text', 'remote'],
  ]);

  edit(box, 'DELETE FROM sessions');
  await syncWarnings(box);
  assert.deepEqual(eventRows(box, 'event_uid, location'), [
    ['n1:text', 'remote'],
    ['n4:text', 'remote'],
  ]);
  assert.deepEqual(box.column('SELECT tool_use_id FROM tool_calls'), ['call-1']);
  const catalog = box.rows('SELECT raw_path, first_prompt, discovery_state FROM sessions');
  assert.deepEqual(catalog, [['cloud:1', null, 'shallow']]);
});

test('a damaged session costs only itself, and keeps its rows', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'bad', [node('user', 'kept')]);
  await zarvick.sync();
  writeSession(box, 'good', [node('user', 'read')]);
  edit(box, "UPDATE message_nodes SET created_at = 'noon' WHERE session_id = 'bad'");
  assert.match((await syncWarnings(box)).join('\n'), /devin sessions unreadable: bad: /);
  assert.deepEqual(prompts(box), ['kept', 'read']);
});

test('a session whose rows a failed commit took is read again', async (t) => {
  const box = sandbox(t);
  writeSession(box, 'a', [node('user', 'apple')]);
  writeSession(box, 'b', [node('user', 'plum')]);
  await zarvick.sync();
  // A source that is swept after Devin saves the sync state as it is then.
  box.sql("INSERT INTO sessions (source, session_id) VALUES ('pi', 'later')");
  edit(box, "UPDATE message_nodes SET chat_message = replace(replace(chat_message, 'apple', 'lemon'), 'plum', 'pear')");
  // a's rows break a deferred rule, so the commit that b's refused write makes fails and takes a's rows along.
  box.sql(`
    CREATE TABLE lock_parent (id INTEGER PRIMARY KEY);
    CREATE TABLE lock_child (parent INTEGER REFERENCES lock_parent (id) DEFERRABLE INITIALLY DEFERRED);
    CREATE TRIGGER lock_a AFTER INSERT ON history WHEN NEW.session_id = 'a' BEGIN INSERT INTO lock_child VALUES (1); END;
    CREATE TRIGGER refuse_b BEFORE INSERT ON history WHEN NEW.session_id = 'b' BEGIN SELECT RAISE(ABORT, 'no'); END;`);
  assert.match((await syncWarnings(box)).join('\n'), /devin sessions unreadable: b: /);
  assert.deepEqual(prompts(box), ['apple', 'plum']);

  box.sql('DROP TRIGGER lock_a; DROP TRIGGER refuse_b');
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['lemon', 'pear']);
});

test('a database with few columns is read, and a transcript outside its folder is not, nor named if unreadable', async (t) => {
  const box = sandbox(t);
  edit(
    box,
    `
    CREATE TABLE sessions (id TEXT);
    CREATE TABLE message_nodes (row_id INTEGER PRIMARY KEY, session_id, node_id, parent_node_id, created_at,
      chat_message, metadata);
    INSERT INTO sessions VALUES ('../up'), ('linked'), ('mistyped'), ('plain');`,
  );
  const outside = box.write(`${ROOT}/up.json`, { schema_version: 'outside' });
  box.write(`${ROOT}/transcripts/plain.json`, { schema_version: 'inside', final_metrics: [] });
  box.write(`${ROOT}/transcripts/mistyped.json`, { schema_version: 1, agent: { name: 5 } });
  fs.symlinkSync(outside, box.path(`${ROOT}/transcripts/linked.json`));
  assert.deepEqual(await syncWarnings(box), []);
  assert.equal(box.sql('SELECT * FROM sessions').length, 4);
  assert.deepEqual(markers(box, 'session_id, payload_json'), [['meta:agent', 'plain', '{"schema_version":"inside"}']]);
});
