import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PROJECT, seed, transcript, writeHistory } from './fixtures/claude.mjs';
import * as copilot from './fixtures/copilot.mjs';
import * as devin from './fixtures/devin.mjs';
import { sandbox } from './support/sandbox.mjs';
import { sqlite } from './support/sqlite.mjs';
import { coded, zarvick } from './support/zarvick.mjs';

const statePath = (box) => `${box.dbPath}.sync-state.json`;
const syncState = (box) => JSON.parse(fs.readFileSync(statePath(box), 'utf8'));
const prompts = (box) =>
  box.column("SELECT text FROM session_events WHERE role = 'user' AND kind = 'text' ORDER BY text");

/** Syncs in another process and answers what it wrote to standard error. */
async function syncWarnings(box) {
  const { code, stdout, stderr } = await box.spawn('await zarvick.sync()').done;
  assert.deepEqual([code, stdout], [0, '']);
  return stderr;
}

/** Keeps the store's write lock in another process until the answered function is called. */
async function holdWriteLock(t, box) {
  const holder = spawn('sqlite3', [box.dbPath]);
  t.after(() => holder.kill());
  holder.stdin.write("BEGIN IMMEDIATE; SELECT 'locked';\n");
  await once(holder.stdout, 'data');
  return () => holder.stdin.end();
}

test('a sync creates the store and answers what it was asked', async (t) => {
  const box = sandbox(t);
  assert.deepEqual(await zarvick.sync(), { databasePath: box.dbPath, completed: true, scope: 'local' });
  assert.equal(syncState(box).destination_generation, 'v5 n0');
  assert.equal(await zarvick.syncLocal('ignored'), undefined);

  const dbPath = `${box.home}/new/../new/store.db`;
  const summary = await zarvick.sync({ dbPath, scope: 'all', sourceConnectors: ['cloud'] });
  assert.deepEqual(summary, { databasePath: dbPath, completed: true, scope: 'all' });
  assert.ok(fs.existsSync(box.path('new/store.db.sync.lock')));
});

test('bad requests are refused before anything is created', async (t) => {
  const box = sandbox(t);
  const cases = [
    [
      { scope: 'near', sourceConnectors: ['x'] },
      'INVALID_ARGUMENT',
      "scope must be local, remote, or all (got 'near')",
    ],
    [
      { scope: 'remote', sourceConnectors: ['claude'] },
      'INVALID_ARGUMENT',
      "INVALID_ARGUMENT: invalid source connector 'claude'; install and select it through the source registry",
    ],
    [
      { scope: 'remote' },
      'UNSUPPORTED_OPERATION',
      /^no remote provider connectors are configured: remote session sync /,
    ],
    [
      { sourceConnectors: ['cloud', 'cloud'] },
      'INVALID_ARGUMENT',
      "INVALID_ARGUMENT: duplicate source connector 'cloud'",
    ],
    [{ dbPath: '' }, 'SYNC_FAILED', 'database path has no file name'],
    [{ dbPath: '/' }, 'SYNC_FAILED', 'canonical database path has no file name'],
    [
      { dbPath: 'file:u.db?mode=ro' },
      'INVALID_ARGUMENT',
      'dbPath file:u.db?mode=ro is no store path: the URI file:u.db?mode=ro has parameters',
    ],
    [{ dbPath: 'file://elsewhere/u.db' }, 'INVALID_ARGUMENT', /names another host$/],
  ];
  // A relative path is taken from the working directory, which must stay as empty as the home.
  const workingDirectory = process.cwd();
  process.chdir(box.home);
  t.after(() => process.chdir(workingDirectory));
  for (const [options, code, message] of cases) await assert.rejects(zarvick.sync(options), coded(code, message));
  assert.throws(() => zarvick.sync({ sourceConnectors: 'cloud' }), { message: / on SyncOptions\.sourceConnectors$/ });
  assert.deepEqual(fs.readdirSync(box.home), []);
});

test('a sync fails with the error of its lock or of its store as it is, and releases the lock', async (t) => {
  const box = sandbox(t);
  const lockPath = `${box.dbPath}.sync.lock`;
  const cases = [
    [
      box.dbPath,
      () => box.write(box.dbPath, 'not a database, though long enough to be mistaken for one'),
      'file is not a database',
      ['zarvick.db', 'zarvick.db.sync.lock'],
    ],
    [
      box.dbPath,
      () => fs.mkdirSync(box.dbPath),
      'unable to open database file',
      ['zarvick.db', 'zarvick.db.sync.lock'],
    ],
    [lockPath, () => fs.mkdirSync(lockPath), 'Is a directory', ['zarvick.db.sync.lock']],
  ];
  for (const [damaged, damage, message, left] of cases) {
    fs.mkdirSync(path.dirname(box.dbPath), { recursive: true });
    damage();
    await assert.rejects(zarvick.sync(), coded('SYNC_FAILED', message));
    assert.deepEqual(fs.readdirSync(path.dirname(box.dbPath)).sort(), left);
    box.remove(damaged);
    assert.equal((await zarvick.sync()).completed, true);
    fs.rmSync(path.dirname(box.dbPath), { recursive: true });
  }
});

test('a sync state that cannot be saved is printed, and the sync completes with every row', async (t) => {
  const box = sandbox(t);
  seed(box);
  const events = (dbPath) => sqlite(dbPath, 'SELECT * FROM session_events ORDER BY id');
  const coldPath = box.path('cold/zarvick.db');
  await zarvick.sync({ dbPath: coldPath });
  const stateOf = (name) => box.path(name, 'zarvick.db.sync-state.json');
  // As the file system says it, after the path of the temporary file for a failed rename.
  const cases = [
    ['state', stateOf('state'), `replacing sync state at ${stateOf('state')} through ${stateOf('state')}\\.tmp\\S*: `],
    ['lock', `${stateOf('lock')}.lock`, ''],
  ];
  for (const [name, blocked, cause] of cases) {
    const dbPath = box.path(name, 'zarvick.db');
    fs.mkdirSync(blocked, { recursive: true });
    const body = 'console.log(JSON.stringify(await zarvick.sync()))';
    const { code, stdout, stderr } = await box.spawn(body, { ZARVICK_DB: dbPath }).done;
    assert.deepEqual([code, JSON.parse(stdout).completed], [0, true]);
    const line = new RegExp(`^zarvick: could not checkpoint sync state: ${cause}Is a directory$`, 'm');
    assert.match(stderr, line);
    assert.deepEqual(events(dbPath), events(coldPath));
    fs.rmSync(blocked, { recursive: true });
    assert.equal((await zarvick.sync({ dbPath })).completed, true);
    assert.ok(JSON.parse(fs.readFileSync(stateOf(name), 'utf8')).destination_generation);
  }
});

test('a sync is silent, and the next one changes neither a row nor the sync state', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  assert.equal(await syncWarnings(box), '');
  const [entry] = await zarvick.listSessionCatalog();
  assert.deepEqual([entry.sessionId, entry.discoveryState], [id, 'full']);
  assert.match(syncState(box).destination_generation, /^v5 n1 [0-9a-f]{16}=\d+\.2\.1\.0\.0\.1$/);

  const snapshot = () => [box.dump(), fs.statSync(statePath(box), { bigint: true }).ctimeNs];
  const before = snapshot();
  await zarvick.sync();
  assert.deepEqual(snapshot(), before);
});

test('a new file, a grown file and a prompt history each make the next sync run', async (t) => {
  const box = sandbox(t);
  await zarvick.sync();
  const session = transcript('s1').user('first');
  session.write(box);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['first']);
  session.user('second').write(box);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['first', 'second']);
  writeHistory(box, { display: 'typed elsewhere', sessionId: 's2', project: '/work', timestamp: 5 });
  await zarvick.sync();
  assert.deepEqual(box.column("SELECT prompt FROM history WHERE session_id = 's2'"), ['typed elsewhere']);
});

test('a transcript replaced by one of the same size and time is read by the next sync', async (t) => {
  const box = sandbox(t);
  const file = transcript('s1').user('first').write(box);
  const time = new Date(Date.UTC(2025, 0, 2));
  fs.utimesSync(file, time, time);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['first']);

  fs.writeFileSync(`${file}.new`, fs.readFileSync(file, 'utf8').replace('first', 'fresh'));
  fs.utimesSync(`${file}.new`, time, time);
  fs.renameSync(`${file}.new`, file);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['fresh']);
});

test('a root that comes back empty makes the sync run that retires the sessions it lost', async (t) => {
  const box = sandbox(t);
  copilot.seed(box);
  await zarvick.sync();
  const listed = async () => (await zarvick.listSessionCatalog({ source: 'copilot' })).map((entry) => entry.sessionId);
  assert.deepEqual(await listed(), ['copilot-seed']);
  box.remove(copilot.ROOT);
  await zarvick.sync();
  assert.deepEqual(await listed(), ['copilot-seed']);
  fs.mkdirSync(box.path(copilot.ROOT));
  await zarvick.sync();
  assert.deepEqual(await listed(), []);
});

test('a second sync of the same store gives way at once, and reads answer meanwhile', async (t) => {
  const box = sandbox(t);
  transcript('old').user('old').write(box);
  await zarvick.sync();
  transcript('new').user('new').write(box);
  fs.symlinkSync(box.dbPath, box.path('link.db'));

  // Whichever sync takes the lock must wait for the store, so the one that settles first is the other.
  const release = await holdWriteLock(t, box);
  const syncs = [zarvick.sync(), zarvick.sync({ dbPath: box.path('link.db') })];
  assert.equal((await Promise.race(syncs)).completed, false);
  assert.equal((await box.spawn('console.log((await zarvick.sync()).completed)').done).stdout.trim(), 'false');
  assert.deepEqual(
    (await zarvick.listSessionCatalog()).map(({ sessionId }) => sessionId),
    ['old'],
  );

  release();
  assert.deepEqual((await Promise.all(syncs)).map(({ completed }) => completed).sort(), [false, true]);
  assert.deepEqual(prompts(box), ['new', 'old']);
});

test('rows deleted from the store are written again', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const { destination_generation } = syncState(box);
  const losses = [
    "DELETE FROM session_events WHERE kind = 'thinking'",
    "DELETE FROM tool_calls WHERE tool_use_id = 'toolu-test'",
    'DELETE FROM file_edits',
    'DELETE FROM sessions',
  ];
  const tables = ['session_events', 'tool_calls', 'file_edits', 'sessions'];
  const counts = () => box.rows(`SELECT ${tables.map((table) => `(SELECT COUNT(*) FROM ${table})`)}`);
  const whole = counts();
  for (const loss of losses) {
    box.sql(loss);
    assert.notDeepEqual(counts(), whole, loss);
    await zarvick.sync();
    assert.deepEqual(counts(), whole, loss);
    assert.equal(syncState(box).destination_generation, destination_generation);
  }
});

test('a sync in which a source fails leaves the marker as the last clean sync wrote it, or writes none', async (t) => {
  // Only a marker that a clean sync wrote tells which rows went from the store while a source fails.
  const MARKER = ['source_fingerprint', 'destination_generation', 'destination_head'];
  for (const [began, cleanSyncs, restored] of [
    ['at the first sync', 0, false],
    ['after a clean sync', 1, true],
  ]) {
    await t.test(began, async (t) => {
      const box = sandbox(t);
      seed(box);
      for (let sync = 0; sync < cleanSyncs; sync += 1) await zarvick.sync();
      const marker = () => {
        const state = fs.existsSync(statePath(box)) ? syncState(box) : {};
        return MARKER.filter((name) => name in state).map((name) => [name, state[name]]);
      };
      // A sweep forgets the fingerprint at its start, so that one that fails vouches for nothing.
      const before = marker().map(([name, value]) => [name, name === 'source_fingerprint' ? '' : value]);
      assert.equal(before.length, cleanSyncs * MARKER.length);
      const pipe = box.path('.pi/agent/sessions/--src-shop--/pipe.jsonl');
      fs.mkdirSync(path.dirname(pipe), { recursive: true });
      execFileSync('mkfifo', [pipe]);
      const failing = async () => {
        assert.match(await syncWarnings(box), /pipe\.jsonl is not a regular file/);
        assert.deepEqual(marker(), before);
      };
      // The store moves, and the marker does not.
      transcript('claude-new').user('A new prompt').write(box);
      await failing();
      assert.ok(prompts(box).includes('A new prompt'));

      const thinking = () => box.column("SELECT text FROM session_events WHERE kind = 'thinking' ORDER BY text");
      const kept = thinking();
      assert.notDeepEqual(kept, []);
      box.sql("DELETE FROM session_events WHERE kind = 'thinking'");
      await failing();
      assert.deepEqual(thinking(), restored ? kept : []);
    });
  }
});

const COPILOT_STAMPS = 'copilot_file_stamps';
const COPILOT_PROMPT = 'Price the café menu';
const copilotPart = (box) => syncState(box).source_fingerprint_parts.copilot;

/** Syncs a Claude Code transcript and a Copilot journal once, and answers the transcript. */
async function twoSources(box) {
  const session = transcript('s1').user('first');
  session.write(box);
  copilot.seed(box);
  await zarvick.sync();
  return session;
}

/** Empties Copilot's part of the sync state, which only a sweep of Copilot fills again. */
const forgetCopilotStamps = (box, state = syncState(box)) =>
  box.write(statePath(box), { ...state, [COPILOT_STAMPS]: {} });

test('a source whose files are as the last sweep left them is passed over while the store keeps its rows', async (t) => {
  const box = sandbox(t);
  const session = await twoSources(box);
  const part = copilotPart(box);
  forgetCopilotStamps(box);
  session.user('second').write(box);
  await zarvick.sync();
  assert.deepEqual(prompts(box), [COPILOT_PROMPT, 'first', 'second']);
  assert.deepEqual(syncState(box)[COPILOT_STAMPS], {});
  assert.equal(copilotPart(box), part);

  box.sql("DELETE FROM session_events WHERE source = 'copilot'");
  session.user('third').write(box);
  await zarvick.sync();
  assert.deepEqual(prompts(box), [COPILOT_PROMPT, 'first', 'second', 'third']);
  assert.notDeepEqual(syncState(box)[COPILOT_STAMPS], {});
});

test('a sync writes the sync state pretty-printed with sorted keys, the sections that it leaves alone too', async (t) => {
  const box = sandbox(t);
  await zarvick.sync();
  // As another writer may leave it: on one line, its keys in no order, a string with an escape that none needs.
  const untouched = { zeta: { b: [1, { d: 'é\u0001', c: null }], a: -2 }, alpha: {}, mid: [] };
  const text = JSON.stringify({ ...syncState(box), grok_events_v4: untouched }).replace('é', '\\u00e9');
  fs.writeFileSync(statePath(box), text);
  transcript('s1').user('first').write(box);
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['first']);

  const sorted = (value) => {
    if (Array.isArray(value)) return value.map(sorted);
    if (value === null || typeof value !== 'object') return value;
    return Object.fromEntries(
      Object.keys(value)
        .toSorted()
        .map((key) => [key, sorted(value[key])]),
    );
  };
  const written = fs.readFileSync(statePath(box), 'utf8');
  assert.equal(written, `${JSON.stringify(sorted(JSON.parse(written)), null, 2)}\n`);
  assert.deepEqual(JSON.parse(written).grok_events_v4, untouched);
});

test('a sync state without the parts of the sources runs every source, and the next sync passes over', async (t) => {
  const box = sandbox(t);
  const session = await twoSources(box);
  const { source_fingerprint_parts: parts, ...older } = syncState(box);
  forgetCopilotStamps(box, older);
  session.user('second').write(box);
  await zarvick.sync();
  assert.notDeepEqual(syncState(box)[COPILOT_STAMPS], {});
  assert.equal(copilotPart(box), parts.copilot);

  forgetCopilotStamps(box);
  session.user('third').write(box);
  await zarvick.sync();
  assert.deepEqual(syncState(box)[COPILOT_STAMPS], {});
  assert.deepEqual(prompts(box), [COPILOT_PROMPT, 'first', 'second', 'third']);
});

test('a transcript replaced by one of the same size and time is read again while another source changes', async (t) => {
  const box = sandbox(t);
  const file = transcript('s1').user('first').write(box);
  const time = new Date(Date.UTC(2025, 0, 2));
  fs.utimesSync(file, time, time);
  copilot.seed(box);
  await zarvick.sync();

  fs.writeFileSync(`${file}.new`, fs.readFileSync(file, 'utf8').replace('first', 'fresh'));
  fs.utimesSync(`${file}.new`, time, time);
  fs.renameSync(`${file}.new`, file);
  copilot.writeJournal(
    box,
    'later',
    copilot.header('copilot-later'),
    copilot.event(1, 'user.message', { content: 'And tea?' }),
  );
  await zarvick.sync();
  assert.deepEqual(prompts(box), ['And tea?', COPILOT_PROMPT, 'fresh']);
});

test('a marker without its history watermark, as an earlier version wrote it, gains one at the next sweep', async (t) => {
  const box = sandbox(t);
  const session = transcript('s1').user('first');
  session.write(box);
  await zarvick.sync();
  const { destination_history: watermark, ...earlier } = syncState(box);
  assert.match(watermark, new RegExp(`^${earlier.destination_head} \\d+ \\d+ [0-9a-f]{16}$`));
  box.write(statePath(box), earlier);

  session.user('second').write(box);
  await zarvick.sync();
  const state = syncState(box);
  assert.equal(state.destination_history.split(' ')[0], state.destination_head);
  assert.deepEqual(prompts(box), ['first', 'second']);
  // The marker is recorded after the store's last write of the sweep, the usage summaries kept through its head.
  assert.equal(
    state.destination_head.split(':')[0],
    String(box.column('SELECT revision FROM session_usage_kept_through')),
  );
});

test('an unreadable marker repairs every session and is then replaced', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const state = syncState(box);
  for (const unreadable of [7, '', 'v5 n2 00000000000000ff=3.1.0.2.0.1']) {
    box.sql('DELETE FROM tool_calls');
    box.write(statePath(box), { ...syncState(box), destination_generation: unreadable });
    await zarvick.sync();
    assert.deepEqual(box.column('SELECT COUNT(*) FROM tool_calls'), [2]);
    assert.equal(syncState(box).destination_generation, state.destination_generation);
  }
});

test('a marker whose counts another version wrote, in another form or without their digest, is read whole', async (t) => {
  const box = sandbox(t);
  seed(box);
  await zarvick.sync();
  const { destination_generation_digest: digest, ...earlier } = syncState(box);
  assert.match(digest, /^[0-9a-f]{16}$/);
  const upperCase = earlier.destination_generation.replace(/ [0-9a-f]{16}=/g, (key) => key.toUpperCase());
  for (const state of [
    earlier,
    { ...earlier, destination_generation: upperCase, destination_generation_digest: digest },
  ]) {
    box.sql('DELETE FROM tool_calls');
    box.write(statePath(box), state);
    await zarvick.sync();
    assert.deepEqual(box.column('SELECT COUNT(*) FROM tool_calls'), [2]);
    assert.equal(syncState(box).destination_generation, earlier.destination_generation);
    assert.equal(syncState(box).destination_generation_digest, digest);
  }
});

test('lost rows whose source is gone are reported by every sync until it is back', async (t) => {
  const box = sandbox(t);
  const session = transcript('s1').user('first').user('second');
  session.write(box);
  await zarvick.sync();
  box.sql("DELETE FROM session_events WHERE text = 'second'");
  box.remove(session.file);

  const warning = /^zarvick: 1 session\(s\) are still missing evidence after this sweep; the source may be gone\. /;
  assert.match(await syncWarnings(box), warning);
  assert.match(await syncWarnings(box), warning);
  session.write(box);
  assert.equal(await syncWarnings(box), '');
  assert.deepEqual(prompts(box), ['first', 'second']);
});

test('a failing source is named, costs the others nothing and leaves the marker alone', async (t) => {
  const box = sandbox(t);
  transcript('s1').user('kept').write(box);
  fs.mkdirSync(box.path('.claude/history.jsonl'));
  assert.match(
    await syncWarnings(box),
    /^zarvick: 1 history source\(s\) failed; \d+ source\(s\) completed:\n {2}\[claude\] .+\n$/,
  );
  assert.deepEqual(prompts(box), ['kept']);
  assert.equal(syncState(box).source_fingerprint, undefined);
});

test('a padded session id and a FIFO hold up no sync', async (t) => {
  const box = sandbox(t);
  transcript('notes ').user('padded').write(box);
  execFileSync('mkfifo', [box.path(PROJECT, 'pipe.jsonl')]);
  for (const id of ['s1', 's2']) {
    transcript(id).user(id).write(box);
    await syncWarnings(box);
    assert.ok(prompts(box).includes(id));
  }
});

test('a file: URI names one store for readers, writers, the lock and the sync state', async (t) => {
  const box = sandbox(t);
  const id = seed(box);
  const dbPath = `file://${box.path('my%20store.db')}#kept`;
  await zarvick.sync({ dbPath });
  for (const name of ['my store.db', 'my store.db.sync.lock', 'my store.db.sync-state.json']) {
    assert.ok(fs.existsSync(box.path(name)), name);
  }
  assert.deepEqual(
    fs.readdirSync(process.cwd()).filter((name) => name.startsWith('file:')),
    [],
  );
  assert.deepEqual(
    (await zarvick.listSessionCatalog({ dbPath })).map(({ sessionId }) => sessionId),
    [id],
  );
  await zarvick.migrateStore(`file:${box.path('my store.db')}`);
  assert.equal(syncState({ dbPath: box.path('my store.db') }).destination_generation.split(' ')[1], 'n1');
});

test('a session id that discovery refuses is reported, and the next sync records its marker', async (t) => {
  const box = sandbox(t);
  transcript('notes ').user('padded').write(box);
  transcript('s1').user('kept').write(box);
  await zarvick.sync();
  await zarvick.sync();
  assert.equal(typeof syncState(box).source_fingerprint, 'string');
  const snapshot = () => [box.dump(), fs.statSync(statePath(box), { bigint: true }).ctimeNs];
  const before = snapshot();
  await zarvick.sync();
  assert.deepEqual(snapshot(), before);
});

test('a retired session with remote evidence is not missing evidence', async (t) => {
  const box = sandbox(t);
  const id = devin.seed(box);
  await zarvick.sync();
  box.sql(`INSERT INTO session_presences (source, session_id, location) VALUES ('devin', '${id}', 'remote')`);
  devin.edit(box, 'DELETE FROM sessions; DELETE FROM message_nodes; DELETE FROM tool_call_state');
  assert.equal(await syncWarnings(box), '');
  assert.deepEqual(box.column(`SELECT COUNT(*) FROM session_events WHERE session_id = '${id}'`), [0]);
  assert.equal(await syncWarnings(box), '');
  assert.equal(typeof syncState(box).source_fingerprint, 'string');
});
