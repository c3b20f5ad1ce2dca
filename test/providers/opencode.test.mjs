import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import {
  assistant,
  CONVERSATION,
  DATABASE,
  INDEXES,
  seed,
  session,
  START,
  STORAGE,
  text,
  TOKENS,
  tool,
  user,
  writeDatabase,
  writeStorage,
} from '../fixtures/opencode.mjs';
import {
  assertSweepChangesNothing,
  canonical,
  eventRows,
  onlySession,
  pick,
  prompts,
  syncWarnings,
} from '../support/plugin.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const MENU = { source: 'opencode', sessionId: 'ses_menu' };
const BETA = { file: '.local/share/opencode/opencode-beta.db' };
const discover = (options) => zarvick.discoverSessions({ sources: ['opencode'], ...options });
const saying = (id, words, more) => session(id, [user(text(words))], more);
const syncState = (box) => JSON.parse(fs.readFileSync(box.statePath));

/** Dates the files back, since a sweep trusts no stamp of the last two seconds. */
const settle = (...files) => files.forEach((file) => fs.utimesSync(file, START / 1000, START / 1000));
const storageFiles = (box) =>
  fs.readdirSync(box.path(STORAGE), { recursive: true }).map((name) => box.path(`${STORAGE}/${name}`));

async function assertSyncSays(box, failure) {
  const warnings = (await syncWarnings(box)).join('\n');
  assert.ok(warnings.includes(failure), warnings);
}

function assertConversation(box) {
  assert.deepEqual(eventRows(box, 'event_uid, role, kind, text, stop_reason'), [
    ['text:ses_menu-m1-p1', 'user', 'text', ' Price the café menu\n', null],
    ['reasoning:ses_menu-m2-p2', 'assistant', 'thinking', 'Look first.', 'tool-calls'],
    ['tool_use:call-1', 'assistant', 'tool_use', 'bash ls', 'tool-calls'],
    ['tool_result:call-1', 'tool_result', 'tool_result', 'no such folder', 'tool-calls'],
    ['tool_use:call-2', 'assistant', 'tool_use', 'write /src/shop/menu.md', 'tool-calls'],
    ['tool_result:call-2', 'tool_result', 'tool_result', '', 'tool-calls'],
    ['text:ses_menu-m3-p1', 'assistant', 'text', 'The menu is priced.', 'stop'],
  ]);
  assert.deepEqual(box.rows('SELECT DISTINCT model, provider, token_json, cwd FROM session_events ORDER BY 1'), [
    [null, null, null, '/src/shop'],
    ['anthropic/sonnet', 'anthropic', canonical(TOKENS), '/src/shop'],
  ]);
  assert.deepEqual(box.rows('SELECT name, target, is_error FROM tool_calls ORDER BY id'), [
    ['bash', 'ls', 1],
    ['write', '/src/shop/menu.md', 0],
  ]);
  assert.deepEqual(box.rows('SELECT file_path, tool_name FROM file_edits'), [['/src/shop/menu.md', 'write']]);
  assert.deepEqual(prompts(box), ['Price the café menu']);
}

const databaseWith = (indexes) => (box, record) => writeDatabase(box, [record], { indexes });
const LAYOUTS = {
  'a database whose parts are indexed by session': databaseWith(INDEXES.bySession),
  'a database whose parts are indexed by message': databaseWith(INDEXES.byMessage),
  'a database without indexes': databaseWith(INDEXES.none),
  'the storage directory': writeStorage,
};

for (const [layout, write] of Object.entries(LAYOUTS)) {
  test(`${layout}: a sync stores the session, changes nothing the second time, and follows its growth`, async (t) => {
    const box = sandbox(t);
    write(box, session('ses_menu', CONVERSATION));
    if (write === writeStorage) settle(...storageFiles(box));
    assert.deepEqual(await syncWarnings(box), []);
    assertConversation(box);
    await assertSweepChangesNothing(box);

    write(box, session('ses_menu', [...CONVERSATION, user(text('zebra'))]));
    await zarvick.sync();
    assert.deepEqual(prompts(box), ['Price the café menu', 'zebra']);
    const grown = { discoveryState: 'full', lastAssistantText: 'The menu is priced.', lastActivityMs: START + 4000 };
    assert.deepEqual(pick(await onlySession(), grown), grown);
  });

  test(`${layout}: discovery lists the session, and hydration stores it`, async (t) => {
    const box = sandbox(t);
    const rawPath = write(box, session('ses_menu', CONVERSATION));
    assert.deepEqual((await discover()).diagnostics, []);
    const scans = layout.endsWith('without indexes');
    const shallow = {
      ...{ rawPath, cwd: '/src/shop', title: 'Menu', firstActivityMs: START, lastActivityMs: START + 3000 },
      ...{ firstPrompt: scans ? undefined : 'Price the café menu', models: scans ? [] : ['anthropic/sonnet'] },
    };
    assert.deepEqual(pick(await onlySession(), shallow), shallow);

    const { status, indexedThrough } = await zarvick.hydrateSession(MENU);
    assert.equal(status, 'hydrated');
    const stamp = write === writeStorage ? /^\d+:11:\d+:[0-9a-f]{16}$/ : RegExp(`^${START}:${START + 3000}$`);
    assert.match(indexedThrough.sourceStamp, stamp);
    assertConversation(box);
  });
}

test('discovery of the storage directory counts the messages it reads as its records', async (t) => {
  const box = sandbox(t);
  writeStorage(box, session('ses_menu', CONVERSATION));
  writeStorage(box, session('ses_more', [user(text('more'))]));
  assert.equal((await discover()).counters.recordsInspected, CONVERSATION.length + 1);
});

test('parts that are no conversation become markers, placeholders or nothing', async (t) => {
  const box = sandbox(t);
  const sealed = { type: 'reasoning', text: ' ', metadata: { openai: { reasoningEncryptedContent: 'x' } } };
  const compaction = (auto) => ({ type: 'compaction', auto });
  const stepFinish = (reason) => ({ type: 'step-finish', reason });
  const odd = { model: { modelID: 'm' }, tokens: null, path: { cwd: '/else' }, time: { created: 1.5 } };
  const messages = [
    user(text('rules', { synthetic: true }), text(' '), compaction(true), compaction(1)),
    assistant(sealed, text('hidden', { synthetic: true }), stepFinish('length'), stepFinish()),
    { data: { role: 'system' }, parts: [text('ignored')] },
    { data: { role: 'assistant', ...odd }, parts: [] },
  ];
  writeDatabase(box, [session('s', messages, { title: 'New session - 2025-01-31T12:00:00.000Z' })]);
  await zarvick.sync();
  assert.deepEqual(eventRows(box, 'event_uid, text, control_kind, model, token_json, stop_reason, ts_ms'), [
    ['text:s-m1-p1', 'rules', 'synthetic', null, null, null, START + 1000],
    ['text:s-m1-p2', ' ', null, null, null, null, START + 1000],
    ['message:s-m2', null, null, 'anthropic/sonnet', canonical(TOKENS), 'stop', START + 2000],
    ['message:s-m4', null, null, 'm', 'null', null, START + 4000],
  ]);
  assert.deepEqual(box.rows('SELECT marker_uid, kind, subkind, payload_json FROM session_markers ORDER BY 1'), [
    ['part:s-m1-p3', 'compaction_boundary', null, '{"auto":true}'],
    ['part:s-m1-p4', 'compaction_boundary', null, null],
    ['part:s-m2-p1', 'encrypted_reasoning', 'reasoning', null],
  ]);
  assert.deepEqual(prompts(box), []);
  assert.deepEqual(box.column('SELECT DISTINCT cwd FROM session_events'), ['/else']);
  assert.equal((await onlySession()).title, undefined);
});

test('tool parts give their targets, edits and results', async (t) => {
  const box = sandbox(t);
  const failed = { status: 'error', output: { why: 'no' }, metadata: { exit: 1.5 } };
  const first = assistant(
    tool('a', 'read', { path: 'draft' }, { status: 'running' }),
    tool('a', 'edit', { file_path: ' /x', path: '/y' }, failed),
    tool('b', 'write', { filePath: '' }, { output: null }),
    tool('c', 'patch', 'not an object', { status: 'pending', output: 'so far' }),
    tool('d', 'task', { description: 'Look', subagent_type: 'explore' }, { output: 'one' }),
    { type: 'tool', callID: '', tool: 'nameless' },
  );
  writeDatabase(box, [session('s', [first, assistant(tool('d', 'task', { prompt: 'again' }, { output: 'two' }))])]);
  await zarvick.sync();
  assert.deepEqual(box.rows('SELECT tool_use_id, target, args_json, is_error FROM tool_calls ORDER BY 1'), [
    ['a', ' /x', '{"file_path":" /x","path":"/y"}', 1],
    ['b', '', '{"filePath":""}', 0],
    ['c', null, '{}', 0],
    ['d', 'again', '{"prompt":"again"}', 0],
  ]);
  assert.deepEqual(box.column('SELECT file_path FROM file_edits ORDER BY id'), [' /x', '']);
  const results = 'SELECT tool_use_id, text, result_status, error_signal, call_index, event_index FROM session_events';
  assert.deepEqual(box.rows(`${results} WHERE kind = 'tool_result' ORDER BY 1`), [
    ['a', '{"why":"no"}', 'errored', 'tool_status', 0, 0],
    ['c', 'so far', 'unknown', null, 0, 1],
    ['d', 'two', 'completed', null, 1, 3],
  ]);
});

test('a reverted session loses its local rows and its former parent, and a deleted one keeps all', async (t) => {
  const box = sandbox(t);
  const edges = () =>
    box.rows('SELECT parent_session_id, child_model, child_has_events, spawned_at_ms FROM session_relationships');
  writeDatabase(box, [session('s', [...CONVERSATION, user(text('undo me'))], { parentID: 'first' })]);
  await zarvick.sync();
  assert.deepEqual(edges(), [['first', 'anthropic/sonnet', 1, START]]);

  box.sql("UPDATE tool_calls SET location = 'both' WHERE tool_use_id = 'call-1'");
  const database = writeDatabase(box, [session('s', CONVERSATION.slice(0, 1), { parentID: 'second' })]);
  await syncWarnings(box);
  assert.deepEqual(eventRows(box, 'event_uid'), [['text:s-m1-p1']]);
  assert.deepEqual(box.rows('SELECT tool_use_id, location FROM tool_calls'), [['call-1', 'remote']]);
  assert.deepEqual(edges(), [['second', null, 1, START]]);

  sqlite(database, 'DELETE FROM session');
  await syncWarnings(box);
  assert.deepEqual(prompts(box), ['Price the café menu']);
  assert.deepEqual(syncState(box).opencode_sessions_v1, {});
  await assert.rejects(
    zarvick.hydrateSession({ source: 'opencode', sessionId: 's' }),
    coded('SESSION_SOURCE_UNAVAILABLE', "OpenCode session 's' no longer exists"),
  );
});

test('settled stamps spare a read until the store loses rows, and a session of just now gets none', async (t) => {
  const box = sandbox(t);
  const database = writeDatabase(box, [saying('old', 'apple', { parentID: 'p' })]);
  settle(database);
  await zarvick.sync();
  const { opencode_sessions_v1: sessions, opencode_stores_v1: stores } = syncState(box);
  assert.deepEqual(Object.keys(sessions), [`${Object.keys(stores)}:old`]);
  assert.match(Object.values(sessions)[0], /^er:[0-9a-f]{16}$/);

  // Neither the part's time nor its length changes.
  sqlite(database, "UPDATE part SET data = replace(data, 'apple', 'lemon')");
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['apple']);
  box.sql('DELETE FROM session_relationships');
  writeDatabase(box, [saying('new', 'fresh', { time: { created: START, updated: Date.now() + 60_000 } })]);
  settle(database);
  await zarvick.sync();
  assert.deepEqual(prompts(box).sort(), ['fresh', 'lemon']);
  assert.deepEqual(syncState(box).opencode_stores_v1, {});
  assert.deepEqual(Object.keys(syncState(box).opencode_sessions_v1), Object.keys(sessions));
});

test('of several databases the first supplies a session, until it is gone', async (t) => {
  const box = sandbox(t);
  const at = (later) => ({ time: { created: START, updated: START + later } });
  const beta = writeDatabase(box, [saying('both', 'beta', at(9)), saying('own', 'only beta', at(5))], BETA);
  writeDatabase(box, [saying('ignored', 'no channel')], { file: '.local/share/opencode/opencode-a b.db' });
  await discover();
  const main = writeDatabase(box, [saying('another', 'one', at(1)), saying('both', 'main', at(2))]);
  await assert.rejects(
    zarvick.hydrateSession({ source: 'opencode', sessionId: 'both' }),
    coded('SESSION_SOURCE_MISMATCH', RegExp(`row points at ${beta}, but ${main} is now the current store`)),
  );
  // The limited listing of the first database does not reach "both", which the second must skip all the same.
  assert.deepEqual(
    (await discover({ limit: 1 })).sessions.map(({ sessionId }) => sessionId),
    ['own'],
  );

  await zarvick.sync();
  assert.deepEqual(prompts(box).sort(), ['main', 'one', 'only beta']);
  box.remove(main);
  await zarvick.sync();
  assert.deepEqual(prompts(box).sort(), ['beta', 'one', 'only beta']);
});

test('OPENCODE_DB names the only database, which a sync may read from a copy and never writes', async (t) => {
  const box = sandbox(t);
  seed(box);
  process.env.OPENCODE_DB = writeDatabase(box, [saying('s', 'chosen')], { ...BETA, indexes: INDEXES.none });
  process.env.ZARVICK_OPENCODE_BACKUP = '1';
  process.env.TMPDIR = fs.mkdtempSync(box.path('tmp'));
  const before = fs.readFileSync(process.env.OPENCODE_DB);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['chosen']);
  assert.deepEqual(fs.readFileSync(process.env.OPENCODE_DB), before);
  assert.deepEqual(fs.readdirSync(process.env.TMPDIR), []);
});

for (const [name, indexes] of Object.entries(INDEXES)) {
  test(`a damaged session costs only itself (indexes: ${name})`, async (t) => {
    const box = sandbox(t);
    writeDatabase(box, [saying('bad', 'kept')], { indexes });
    await zarvick.sync();
    const good = session('good', [user('{cut', '[]', text('read'))]);
    const database = writeDatabase(box, [saying('bad', 'unread!'), good], { indexes });
    sqlite(database, "UPDATE message SET time_created = 1.5 WHERE session_id = 'bad'");
    await assertSyncSays(box, `1 OpenCode session(s) in ${database} could not be read (the rest were indexed): bad: `);
    assert.deepEqual(prompts(box).sort(), ['kept', 'read']);
  });
}

test('a file that is no database is reported, and the other databases are read', async (t) => {
  const box = sandbox(t);
  seed(box);
  const broken = box.write(BETA.file, 'not a database, whatever its name');
  const { sessions, diagnostics } = await discover({ limit: 5 });
  assert.equal(sessions.length, 1);
  assert.deepEqual(
    diagnostics.map(({ locator, error }) => [locator, error]),
    [[broken, 'file is not a database']],
  );
  await assertSyncSays(box, '[opencode] file is not a database');
  assertConversation(box);

  box.write(DATABASE, 'neither is this one, any more');
  await assertSyncSays(box, '2 OpenCode stores could not be fully indexed (the rest were): file is not a database; ');
  assertConversation(box);
});

test('storage: an id that is a path reads nothing outside its folder', async (t) => {
  const box = sandbox(t);
  const message = { role: 'user', time: { created: START } };
  box.write('outside/m.json', message);
  box.write(`${STORAGE}/part/m/p.json`, text('by the session id'));
  box.write('outside-parts/p.json', text('by the message id'));
  box.write(`${STORAGE}/session/ses_up.json`, { id: '../../../../../outside' });
  box.write(`${STORAGE}/session/ses_root.json`, { id: box.path('outside') });
  box.write(`${STORAGE}/session/ses_ok.json`, { id: 'ses_ok' });
  box.write(`${STORAGE}/message/ses_ok/m1.json`, { ...message, id: box.path('outside-parts') });
  // The stem of this name is "..".
  box.write(`${STORAGE}/message/ses_ok/...json`, message);
  box.write(`${STORAGE}/stray.json`, text('by the file name'));
  await zarvick.sync();
  assert.deepEqual(eventRows(box), []);
  const { indexedThrough } = await zarvick.hydrateSession({ source: 'opencode', sessionId: 'ses_ok' });
  assert.equal(indexedThrough.sourceStamp.split(':')[1], '3');
});

test("storage: an unreadable session costs only itself, and a database takes the directory's place", async (t) => {
  const box = sandbox(t);
  const file = writeStorage(box, session('ses_menu', CONVERSATION));
  const bad = writeStorage(box, saying('ses_bad', 'unread'));
  box.write(`${STORAGE}/part/ses_bad-m1/z.json`, Buffer.from([0xff]));
  box.write(`${STORAGE}/session/shop/ses_cut.json`, '{"id": "ses_');
  const failure = `1 OpenCode path(s) under ${box.path(STORAGE)} could not be read (the rest were indexed)`;
  await assertSyncSays(box, `${failure}: ${bad}: reading OpenCode record`);
  assertConversation(box);

  box.write(file, { id: 'ses_other' });
  await assert.rejects(
    zarvick.hydrateSession(MENU),
    coded('HYDRATION_FAILED', `OpenCode session file ${file} holds session 'ses_other', not 'ses_menu'`),
  );
  writeDatabase(box, []);
  const mismatches = (why) => assert.rejects(zarvick.hydrateSession(MENU), coded('SESSION_SOURCE_MISMATCH', why));
  await mismatches(/opencode.db is now the current store/);
  box.remove(file);
  await mismatches(/does not match configured store/);
});

test("the prompts that a fork copied stay its parent's, whatever is read first", async (t) => {
  // The fork's copies keep the parent's times; only the title marks it.
  const parent = session('ses_main', CONVERSATION);
  const fork = session('ses_fork', [...CONVERSATION, user(text('And tea?'))], { title: 'Menu (fork #1)' });
  fork.time.created = START + 3500;
  const orders = {
    'one sync': async (box) => (writeDatabase(box, [fork, parent]), zarvick.sync()),
    'the fork synced first': async (box) => {
      writeDatabase(box, [fork]);
      await zarvick.sync();
      writeDatabase(box, [parent]);
      return zarvick.sync();
    },
    'the fork hydrated first': async (box) => {
      writeDatabase(box, [fork, parent]);
      await discover();
      await zarvick.hydrateSession({ source: 'opencode', sessionId: 'ses_fork' });
      return zarvick.sync();
    },
  };
  for (const [order, run] of Object.entries(orders)) {
    const box = sandbox(t);
    await run(box);
    const history = [
      ['ses_main', 'Price the café menu'],
      ['ses_fork', 'And tea?'],
    ];
    assert.deepEqual(box.rows('SELECT session_id, prompt FROM history ORDER BY timestamp_ms'), history, order);
  }
});
