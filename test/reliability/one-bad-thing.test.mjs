// One bad file, row, link or database in a home that holds a session of every source: the damage is named on
// standard error, every other source syncs fully, memory and time stay bounded, and the sync after the repair ends
// with the content of a clean sync.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { writeHistory as writeClaudeHistory } from '../fixtures/claude.mjs';
import { rollout, writeHistory as writeCodexHistory } from '../fixtures/codex.mjs';
import { filesUnder, SEEDS, seedSources } from '../support/every-source.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { contentOf } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
import { coded, zarvick } from '../support/zarvick.mjs';

const GIB = 2 ** 30;
/** What a damaged sync may take, in KiB and in milliseconds. */
const MAX_RSS_KIB = 512 * 1024;
const MAX_MS = 20_000;

/** Seeds every source, and answers the files that each wrote. */
function seedEverySource(box) {
  const files = new Map();
  for (const [source, seed] of SEEDS) {
    const before = new Set(filesUnder(box.home));
    seed(box);
    files.set(
      source,
      filesUnder(box.home).filter((file) => !before.has(file)),
    );
  }
  return files;
}

const isDatabase = (file) => fs.readFileSync(file).subarray(0, 15).toString() === 'SQLite format 3';
/** The largest file of the source that is no database: the one that holds its session. */
const sessionFile = (files) =>
  files.filter((file) => !isDatabase(file)).sort((a, b) => fs.statSync(b).size - fs.statSync(a).size)[0];
const databaseOf = (files) => files.find(isDatabase);

/** The line of `contentOf`'s that answers its source. */
const sourceOf = (line) => JSON.parse(line.slice(line.indexOf(' ') + 1)).source;
/** Whether the line is a session of the source in the catalog, or a presence of one. */
const isCatalogOf = (source, line) => /^(sessions|session_presences) /.test(line) && sourceOf(line) === source;
/** The lines without the stamps of files, which a touch changes. */
const unstamped = (lines) => lines.map((line) => line.replace(/"source_stamp":"[^"]*"/, ''));

/** The lines of `contentOf` that belong to other sources than these. */
function othersOf(lines, sources) {
  return lines.filter((line) => !sources.includes(sourceOf(line)));
}

/**
 * Runs the body in another process, quiet, which must end within `MAX_MS`. A look at a pipe that opened it to read
 * would wait there for ever, since no writer comes.
 */
async function spawnBounded(box, body) {
  const { child, done } = box.spawn(body, { QUIET_SYNC_OUTPUT: '1' });
  const timer = setTimeout(() => child.kill('SIGKILL'), MAX_MS);
  const { code, signal, stdout, stderr } = await done;
  clearTimeout(timer);
  assert.deepEqual([code, signal], [0, null], stderr);
  return { stdout, stderr };
}

/** The value of the expression, evaluated in another process within the bounds of time and memory, and what it printed. */
async function answerBounded(box, expression) {
  const { stdout, stderr } = await spawnBounded(
    box,
    `const answer = await (async () => (${expression}))();
     console.log(JSON.stringify({ answer, rssKiB: process.resourceUsage().maxRSS }));`,
  );
  const { answer, rssKiB } = JSON.parse(stdout);
  assert.ok(rssKiB < MAX_RSS_KIB, `${rssKiB} KiB`);
  return { answer, stderr };
}

/** A sync and a discovery in another process, with what it printed, its peak memory and its time. */
async function damagedSync(box) {
  const started = Date.now();
  const { stdout, stderr } = await spawnBounded(
    box,
    'await zarvick.sync(); await zarvick.discoverSessions(); console.log(process.resourceUsage().maxRSS);',
  );
  return { stderr, rssKiB: Number(stdout.trim().split('\n').at(-1)), ms: Date.now() - started };
}

/**
 * Damages one thing in a home with every source, and checks what the brief of reliability promises. A case is
 * { sources: the ones the damage may cost, damage(box, files) answering what stderr must name (null: nothing at all),
 * repair(box) }, and
 * prepare(box) to shape the home before it is seeded.
 */
async function checkCostsOnlyItself(t, { sources, prepare = () => {}, damage, repair, healed = (lines) => lines }) {
  const box = sandbox(t);
  prepare(box);
  const files = seedEverySource(box);
  const expected = await cleanSync(box, 'clean');

  const named = await damage(box, files);
  const { stderr, rssKiB, ms } = await damagedSync(box);
  if (named === null) assert.equal(stderr, '');
  for (const text of [named ?? []].flat()) assert.ok(stderr.includes(text), `${text} is not named in:\n${stderr}`);
  assert.ok(rssKiB < MAX_RSS_KIB, `${rssKiB} KiB`);
  assert.ok(ms < MAX_MS, `${ms} ms`);
  assert.deepEqual(othersOf(contentOf(box.dbPath), sources), othersOf(expected, sources));

  await repair(box);
  await zarvick.sync();
  // The repair may change a file's stamp: the content to heal to is that of a clean sync after it.
  assert.deepEqual(healed(contentOf(box.dbPath)), healed(await cleanSync(box, 'repaired')));
}

/** Each store in a directory of its own, since the sync state lies beside it. */
function storeIn(box, name) {
  const dbPath = box.path(name, 'zarvick.db');
  fs.mkdirSync(path.dirname(dbPath), { recursive: true });
  return dbPath;
}

/** The content of a new store synced from the box's home. */
async function cleanSync(box, name) {
  const dbPath = storeIn(box, name);
  await zarvick.sync({ dbPath });
  return contentOf(dbPath);
}

const SOURCE_COUNT = 27;
/** How a sync reports a source that failed when all others completed. */
const failureReport = (source, error) =>
  `zarvick: 1 history source(s) failed; ${SOURCE_COUNT - 1} source(s) completed:\n  [${source}] ${error}\n`;
const ALL_FAILED =
  'TOVANIHISTORY_NATIVE::DISCOVERY_FAILED::all 1 session provider(s) failed; no provider made progress';

/**
 * Puts one bad entry in a home with every source, already synced, and checks what its source answers for it (see
 * `fails` and the answers below it). A sync into that store and one into a new store complete within the time and
 * memory bounds, so that no pipe was opened. A source whose sweep fails is named with that error and nothing else by
 * each sync; one that passes the entry over names it, or says nothing. A discovery whose listing fails reports the
 * source, and one of that source alone fails as one in which every source failed. The store keeps every row that it
 * held, a new store holds every other source, and all of this one unless its sweep failed or it `costsItsSource`; and
 * the sync after the repair ends with the content of a clean sync.
 */
async function checkBadEntry(
  t,
  { source, prepare = () => {}, damage, repair, fails, names, discoveryFails, costsItsSource = false },
) {
  const box = sandbox(t);
  prepare(box);
  const files = seedEverySource(box);
  await zarvick.sync();
  const stored = contentOf(box.dbPath);

  const entry = await damage(box, files);
  const fresh = storeIn(box, 'fresh');
  const synced = await answerBounded(
    box,
    `[await zarvick.sync(), await zarvick.sync({ dbPath: ${JSON.stringify(fresh)} })].map(({ completed }) => completed)`,
  );
  assert.deepEqual(synced.answer, [true, true]);
  const named = fails ? undefined : names(entry);
  if (fails) {
    assert.equal(synced.stderr, failureReport(source, fails(entry)).repeat(2));
  } else {
    const shown = named ? synced.stderr.includes(named) : synced.stderr === '';
    assert.ok(shown, `${named || 'nothing'} is not what is named in:\n${synced.stderr}`);
  }
  // A sync lists a source before it sweeps it: where only the sweep fails, the listing enters in the catalog what it
  // found, the stamps of the source's sessions and any session that the entry brought, beside every stored row.
  const catalogAside =
    fails && !discoveryFails ? (lines) => lines.filter((line) => !isCatalogOf(source, line)) : (lines) => lines;
  const now = contentOf(box.dbPath);
  assert.deepEqual(catalogAside(now), catalogAside(stored));
  const kept = new Set(unstamped(now));
  assert.deepEqual(
    unstamped(stored).filter((line) => !kept.has(line)),
    [],
  );
  const others = fails || costsItsSource ? othersOf(stored, [source]) : stored;
  assert.deepEqual(catalogAside(contentOf(fresh)), catalogAside(others));

  // A discovery enters what it finds in the catalog, whatever the sweep made of it.
  const discovered = await answerBounded(
    box,
    `{ diagnostics: (await zarvick.discoverSessions()).diagnostics,
       alone: await zarvick.discoverSessions({ sources: ['${source}'] }).then(() => 'listed', ({ message }) => message) }`,
  );
  const listing = discoveryFails
    ? { diagnostics: [{ source, error: discoveryFails(entry) }], alone: ALL_FAILED }
    : { diagnostics: [], alone: 'listed' };
  assert.deepEqual(discovered.answer, listing);
  if (!named) assert.equal(discovered.stderr, '');

  await repair(box);
  await zarvick.sync();
  assert.deepEqual(contentOf(box.dbPath), await cleanSync(box, 'repaired'));
}

/** Makes the file `size` bytes long with a hole after its content, as a crash can leave it. */
function extendWithHole(file, size) {
  const bytes = fs.readFileSync(file);
  fs.truncateSync(file, size);
  return () => fs.writeFileSync(file, bytes);
}

const WHOLE_FILE_SOURCES = [
  'qoder',
  'copilot',
  'pi',
  'omp',
  'codebuddy',
  'qwen-code',
  'antigravity',
  'kimi',
  'vtcode',
  'junie',
  'muse',
  'grok',
];

test('a huge session file is refused by name, unread', async (t) => {
  for (const source of WHOLE_FILE_SOURCES) {
    await t.test(source, async (t) => {
      let restore;
      await checkCostsOnlyItself(t, {
        sources: [source],
        damage: (box, files) => {
          const file = sessionFile(files.get(source));
          restore = extendWithHole(file, 10 * GIB);
          return file;
        },
        repair: () => restore(),
      });
    });
  }
});

test('a huge sync state or record of the inventory is refused by name, unread, and replaced', async (t) => {
  const box = sandbox(t);
  const files = seedEverySource(box);
  await zarvick.sync();
  // Touched, a transcript keeps all but its stamp.
  const content = () => unstamped(contentOf(box.dbPath));
  const expected = content();
  const transcriptOf = sessionFile(files.get('claude'));
  for (const file of [box.statePath, `${box.dbPath}.sync-inventory`]) {
    fs.truncateSync(file, 10 * GIB);
    // A file that changed has the sync consult the record of the inventory.
    fs.utimesSync(transcriptOf, new Date(), new Date());
    const { stderr, rssKiB } = await damagedSync(box);
    assert.ok(stderr.includes(`${file} holds more than 256 MiB`), stderr);
    assert.ok(rssKiB < MAX_RSS_KIB, `${rssKiB} KiB`);
    assert.ok(fs.statSync(file).size < 2 ** 20, file);
    assert.deepEqual(content(), expected);
  }
});

test('a line without end costs no more memory than the line cap', async (t) => {
  const cases = {
    cursor: (box, files) => sessionFile(files.get('cursor')),
    claude: (box) => writeClaudeHistory(box, { display: 'Price it', sessionId: 'h', project: '/w', timestamp: 1 }),
    codex: (box) => writeCodexHistory(box, { session_id: 'h', ts: 1, text: 'Price it' }),
  };
  for (const [source, write] of Object.entries(cases)) {
    await t.test(source, async (t) => {
      let restore;
      await checkCostsOnlyItself(t, {
        sources: [source],
        damage: async (box, files) => {
          const file = write(box, files);
          restore = extendWithHole(file, fs.statSync(file).size + GIB);
          return [];
        },
        repair: () => restore(),
      });
    });
  }
});

/** A view in place of the table, whose every row runs for ever. */
const endlessView = (table) => `
  ALTER TABLE ${table} RENAME TO kept;
  CREATE VIEW ${table} AS SELECT * FROM kept
    WHERE (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n) > 0;`;
const realTable = (table) => `DROP VIEW ${table}; ALTER TABLE kept RENAME TO ${table};`;

test('a view in place of a table is refused at once', async (t) => {
  // OpenCode reads its storage directory when its database has no session table. Hermes' sweep ends with the refusal.
  const tables = {
    goose: 'sessions',
    hermes: 'sessions',
    kilo: 'session',
    openclaw: 'session_nodes',
    opencode: 'session',
  };
  for (const [source, table] of Object.entries(tables)) {
    await t.test(source, async (t) => {
      let database;
      await checkCostsOnlyItself(t, {
        sources: [source],
        damage: (box, files) => {
          database = databaseOf(files.get(source));
          sqlite(database, endlessView(table));
          if (source === 'hermes') return '  [hermes] access to sessions.id is prohibited';
          return source === 'opencode' ? [] : database;
        },
        repair: () => sqlite(database, realTable(table)),
      });
    });
  }
});

test('a locked or damaged assistant database is named within seconds', async (t) => {
  await t.test('locked', async (t) => {
    let release;
    await checkCostsOnlyItself(t, {
      sources: ['devin'],
      damage: async (box, files) => {
        const database = databaseOf(files.get('devin'));
        const holder = spawn('sqlite3', [database]);
        holder.stdin.write("BEGIN EXCLUSIVE; UPDATE sessions SET title = title; SELECT 'locked';\n");
        await once(holder.stdout, 'data');
        release = () => (holder.stdin.end(), once(holder, 'exit'));
        return [database, 'database is locked'];
      },
      repair: () => release(),
    });
  });
  await t.test('no database', async (t) => {
    let restore;
    await checkCostsOnlyItself(t, {
      sources: ['devin'],
      damage: (box, files) => {
        const database = databaseOf(files.get('devin'));
        const bytes = fs.readFileSync(database);
        fs.writeFileSync(database, 'x'.repeat(4096));
        restore = () => fs.writeFileSync(database, bytes);
        return [database, 'file is not a database'];
      },
      repair: () => restore(),
    });
  });
});

test('a session whose row is spoiled after a sync hydrates to the failure of that row', async (t) => {
  const cases = {
    hermes: ['UPDATE sessions SET started_at = -1', /invalid Hermes timestamp/],
    goose: ['UPDATE sessions SET updated_at = NULL', /invalid Goose updated_at/],
  };
  for (const [source, [spoil, reason]] of Object.entries(cases)) {
    await t.test(source, async (t) => {
      const box = sandbox(t);
      const [{ sessionId }] = seedSources(box, [source]);
      const database = databaseOf(filesUnder(box.home));
      await zarvick.sync();
      sqlite(database, spoil);
      await assert.rejects(zarvick.hydrateSession({ source, sessionId }), coded('HYDRATION_FAILED', reason));
    });
  }
});

test('a home reached through a link loses no session', async (t) => {
  const box = sandbox(t);
  seedEverySource(box);
  const link = `${box.home}-link`;
  fs.symlinkSync(box.home, link);
  t.after(() => fs.rmSync(link));
  const { stderr } = await box.spawn('await zarvick.sync();', { HOME: link, QUIET_SYNC_OUTPUT: '1' }).done;
  assert.equal(stderr, '');
  const sources = new Set((await zarvick.listSessionCatalog()).map(({ source }) => source));
  assert.deepEqual(
    [...SEEDS.keys()].filter((source) => !sources.has(source)),
    [],
  );
});

test('reading a database in WAL mode leaves nothing beside it, and a deleted one is retired', async (t) => {
  const box = sandbox(t);
  const files = seedEverySource(box);
  const databases = ['openclaw', 'hermes', 'deepagents'].map((source) => databaseOf(files.get(source)));
  for (const database of databases) sqlite(database, 'PRAGMA journal_mode = WAL');
  const beside = () =>
    databases.flatMap((database) => ['-wal', '-shm'].map((suffix) => database + suffix)).filter(fs.existsSync);

  await zarvick.sync();
  await zarvick.discoverSessions();
  assert.deepEqual(beside(), []);
  await zarvick.sync();
  assert.deepEqual(beside(), []);

  // What a reader of an earlier version left beside it is no sign that the database is there.
  const [, , deepagents] = databases;
  for (const suffix of ['-wal', '-shm']) fs.writeFileSync(deepagents + suffix, '');
  fs.rmSync(deepagents);
  await zarvick.sync();
  assert.deepEqual(box.column("SELECT session_id FROM sessions WHERE source = 'deepagents'"), []);
});

/** The entry of this name beside the source's seeded session file, or in a directory beside it. */
const besideSession =
  (source, ...names) =>
  (box, files) =>
    path.join(path.dirname(sessionFile(files.get(source))), ...names);
/** A transcript of the same name as the source's seeded one, in a session directory beside the seeded session's. */
const inSessionBeside = (source) => (box, files) => {
  const file = sessionFile(files.get(source));
  return path.join(path.dirname(file), '../spare', path.basename(file));
};
/** The entry of this name in a directory below the home, made if need be. */
const below = (directory, name) => (box) => {
  fs.mkdirSync(box.path(directory), { recursive: true });
  return box.path(directory, name);
};

/** Where each source would take an entry of its own: a transcript beside the seeded one, or a session beside it. */
const PLACES = {
  claude: besideSession('claude', 'rollout-spare.jsonl'),
  cursor: besideSession('cursor', '../spare/spare.jsonl'),
  codex: besideSession('codex', 'rollout-spare.jsonl'),
  codebuddy: besideSession('codebuddy', 'spare.jsonl'),
  pi: besideSession('pi', 'spare.jsonl'),
  omp: besideSession('omp', 'spare.jsonl'),
  'qwen-code': besideSession('qwen-code', 'spare.jsonl'),
  kimi: inSessionBeside('kimi'),
  junie: inSessionBeside('junie'),
  muse: inSessionBeside('muse'),
  grok: besideSession('grok', '../spare/chat_history.jsonl'),
  antigravity: besideSession('antigravity', '../../../spare/.system_generated/logs/transcript.jsonl'),
  // The full transcript, which is read in place of the compact one beside it whenever it is there.
  'antigravity beside': besideSession('antigravity', 'transcript_full.jsonl'),
  'hermes profile': below('.hermes/profiles', 'spare'),
  'openclaw agent': below('.openclaw/agents', 'spare'),
  'hermes database': (box, files) => databaseOf(files.get('hermes')),
  'goose database': (box, files) => databaseOf(files.get('goose')),
};

const linkTo = (target) => ({ make: (entry) => fs.symlinkSync(target, entry) });
const NOT_UTF8 = Buffer.from([0xff]);
/** The directory of the conversation that holds the transcript, its name ending in a byte that is no UTF-8. */
const misnamedConversation = (transcript) =>
  Buffer.concat([Buffer.from(path.resolve(transcript, '../../..')), NOT_UTF8]);
/** A change to the rows of a database, and the change that makes them rows that its source can take. */
const spoiled = (spoil, mend) => ({
  make: (database) => sqlite(database, spoil),
  repair: (database) => sqlite(database, mend),
});

/**
 * What may stand there, and how it is taken away again (by default, by removing it). A pipe has no writer: whatever
 * opened it to read would wait for ever.
 */
const KINDS = {
  'dangling link': linkTo('/nowhere'),
  // The home lies below it.
  'link out of the root': linkTo('/tmp'),
  pipe: { make: (entry) => assert.equal(spawnSync('mkfifo', [entry]).status, 0) },
  directory: { make: (entry) => fs.mkdirSync(entry) },
  'conversation not named in UTF-8': {
    make: (transcript) => {
      const conversation = misnamedConversation(transcript);
      const logs = Buffer.concat([conversation, Buffer.from('/.system_generated/logs')]);
      fs.mkdirSync(logs, { recursive: true });
      // Its name fails the listing before anything reads it.
      fs.writeFileSync(Buffer.concat([logs, Buffer.from('/transcript.jsonl')]), '');
    },
    repair: (transcript) => fs.rmSync(misnamedConversation(transcript), { recursive: true }),
  },
  'message of an unknown role': spoiled(
    `INSERT INTO sessions (id, started_at) VALUES ('bad', 1767690000);
     INSERT INTO messages (session_id, role, content, timestamp) VALUES ('bad', 'developer', 'x', 1767690000);`,
    "UPDATE messages SET role = 'user' WHERE session_id = 'bad';",
  ),
  'session without its time': spoiled(
    `INSERT INTO sessions (id, name, working_dir, created_at, updated_at)
     VALUES ('bad', 'x', '/w', '2026-01-06 09:00:00', NULL);`,
    "UPDATE sessions SET updated_at = created_at WHERE id = 'bad';",
  ),
};

/**
 * What a source answers for a bad entry, each text made from the entry's path: its listing `fails` with this text, in a
 * sync and in a discovery alike.
 */
const fails = (text) => ({ fails: text, discoveryFails: text });
/** Its sweep fails with this text, while a discovery, which takes no more than the listing, lists the source. */
const sweepFails = (text) => ({ fails: text });
/** It passes the entry over and `names` it with this line, and a discovery lists the source without it. */
const namesIt = (line) => ({ names: line });
/** It passes the entry over and says nothing, since to it the entry is no entry at all. */
const IN_SILENCE = { names: () => '' };
/**
 * It passes over by name, with this text, the whole database that holds the entry, and reads the others: a new store
 * holds no session of that database, the seeded source's only one. A discovery, which takes every database or none,
 * fails with the entry's `error`.
 */
const passesOverItsDatabase = (named, error) => ({ names: named, costsItsSource: true, discoveryFails: () => error });

const notRegularText = (entry) => `${entry} is not a regular file`;
const notRegular = fails(notRegularText);
// A link that leads nowhere cannot be looked at, and the system says no more.
const NOWHERE = 'No such file or directory';
const couldNotOpen = namesIt((entry) => `  [claude-sessions] could not open ${entry} (skipped)\n`);
const unreadableSession = (source, error = notRegularText) =>
  namesIt((entry) => `  [${source}] unreadable session ${entry}: ${error(entry)}\n`);
const nowhere = fails(() => NOWHERE);
const outOfRoot = (source) =>
  fails(() => `SESSION_SOURCE_MISMATCH: catalog locator does not belong to the ${source} provider root`);

/**
 * One bad entry among a source's own, in the place that it names, of a kind, and what the source answers for it; and
 * whether the source is `sweptInFull` after it.
 */
const BAD_ENTRIES = [
  ['claude', 'dangling link', couldNotOpen],
  ['claude', 'pipe', couldNotOpen],
  // Cursor takes nothing but a regular file for a transcript, and a pipe holds no rollout.
  ['cursor', 'dangling link', IN_SILENCE],
  ['cursor', 'directory', IN_SILENCE],
  ['cursor', 'pipe', IN_SILENCE],
  ['codex', 'pipe', IN_SILENCE],
  ['muse', 'pipe', unreadableSession('muse', (entry) => `read Muse transcript ${entry}: ${notRegularText(entry)}`)],
  ['grok', 'pipe', unreadableSession('grok')],
  // A discovery leaves out a rollout that cannot be stamped without a word, and so does the record of the inventory,
  // from which a sync sweeps only the rollouts that changed; a sweep of them all fails at it.
  ['codex', 'dangling link', sweepFails(() => NOWHERE), { sweptInFull: true }],
  ['codebuddy', 'pipe', notRegular],
  ['codebuddy', 'dangling link', nowhere],
  ['pi', 'pipe', notRegular],
  ['pi', 'dangling link', nowhere],
  ['omp', 'pipe', notRegular],
  ['omp', 'dangling link', nowhere],
  ['qwen-code', 'pipe', notRegular],
  ['qwen-code', 'directory', notRegular],
  ['qwen-code', 'dangling link', nowhere],
  ['kimi', 'pipe', notRegular],
  ['kimi', 'directory', notRegular],
  ['kimi', 'dangling link', IN_SILENCE],
  ['junie', 'pipe', notRegular],
  ['junie', 'directory', notRegular],
  ['junie', 'dangling link', IN_SILENCE],
  ['antigravity', 'pipe', notRegular],
  ['antigravity', 'dangling link', IN_SILENCE],
  ['antigravity beside', 'pipe', notRegular],
  ['antigravity beside', 'dangling link', IN_SILENCE],
  ['antigravity', 'conversation not named in UTF-8', fails(() => 'ANTIGRAVITY_INVALID_PATH: non-UTF8 conversation ID')],
  ['hermes profile', 'dangling link', nowhere],
  ['hermes profile', 'link out of the root', outOfRoot('hermes')],
  ['openclaw agent', 'dangling link', nowhere],
  ['openclaw agent', 'link out of the root', outOfRoot('openclaw')],
  // A session that cannot be mapped fails the sweep, which leaves its database's rows as they were; a discovery maps no
  // message.
  ['hermes database', 'message of an unknown role', sweepFails(() => 'unsupported Hermes message role developer')],
  // One row that the listing cannot read fails the listing of its database.
  [
    'goose database',
    'session without its time',
    passesOverItsDatabase((database) => `Goose ${database}: invalid Goose updated_at`, 'invalid Goose updated_at'),
  ],
];

test('a bad entry fails its listing or is passed over as its source says, and every stored row stays', async (t) => {
  for (const [place, kind, answer, { sweptInFull = false } = {}] of BAD_ENTRIES) {
    const { make, repair = (entry) => fs.rmSync(entry, { recursive: true }) } = KINDS[kind];
    await t.test(`${place}: ${kind}`, async (t) => {
      let entry;
      await checkBadEntry(t, {
        source: place.split(' ')[0],
        damage: (box, files) => {
          entry = PLACES[place](box, files);
          fs.mkdirSync(path.dirname(entry), { recursive: true });
          make(entry);
          // A changed file has the sync sweep the source, and without the record of the inventory it sweeps every file.
          if (sweptInFull) {
            fs.utimesSync(sessionFile(files.get(place)), new Date(), new Date());
            fs.rmSync(`${box.dbPath}.sync-inventory`);
          }
          return entry;
        },
        repair: () => repair(entry),
        ...answer,
      });
    });
  }
});

/** Makes below `top` directories of the longest name, each inside the one before, by going down into each in turn. */
function nestDirectories(top, depth) {
  fs.mkdirSync(top, { recursive: true });
  const name = 'd'.repeat(255);
  const script = `for (let d = 0; d < ${depth}; d++) { fs.mkdirSync('${name}'); process.chdir('${name}'); }`;
  assert.equal(spawnSync(process.execPath, ['-e', script], { cwd: top }).status, 0);
}

/** A session directory of the longest name: the name of the transcript that it holds is longer than a name may be. */
const longestSession = (box, top) => box.path(top, 'd'.repeat(255));
/** It, or 20 of them, each inside the one before, so that the paths below it are longer than a whole path may be. */
const DEPTHS = [1, 20];
const tooLong = (entry) => `${entry}: File name too long`;
/** Removing a tree this deep takes a walk that never names a whole path. */
const removeDeep = (top) => assert.equal(spawnSync('rm', ['-rf', top]).status, 0);

test('a path longer than the system allows costs Cursor only its entry, which it passes over in silence', async (t) => {
  const top = '.cursor/projects/work-shop/agent-transcripts';
  for (const depth of DEPTHS) {
    await t.test(`${depth} deep`, async (t) => {
      await checkCostsOnlyItself(t, {
        sources: [],
        damage: (box) => {
          nestDirectories(box.path(top), depth);
          // Its transcript's name is too long to be looked at, and what cannot be looked at is no transcript.
          return null;
        },
        repair: (box) => removeDeep(longestSession(box, top)),
      });
    });
  }
});

test("a path longer than the system allows fails Cline's listing", async (t) => {
  const top = '.cline/data/sessions';
  for (const depth of DEPTHS) {
    await t.test(`${depth} deep`, async (t) => {
      await checkBadEntry(t, {
        source: 'cline',
        damage: (box) => {
          nestDirectories(box.path(top), depth);
          const session = longestSession(box, top);
          return `${session}/${path.basename(session)}.messages.json`;
        },
        ...fails(tooLong),
        repair: (box) => removeDeep(longestSession(box, top)),
      });
    });
  }
});

/** The longest path the system takes, less a little: what a file's name adds beside it is too long. */
const FULL_PATH_LENGTH = 4090;
/** A depth of the longest names that leaves a root below it room for its seeded sessions, but not for one more name. */
const DEEP_ROOT_DEPTH = 15;
/**
 * Sources that a variable moves into a directory so deep that an entry below it, of names as long as fits, has no room
 * for the file or directory that the source looks for in it, `sought`. `entry` is the entry's place below the root,
 * where each '*' is a name made as long as it takes.
 */
const DEEP_ROOTS = {
  'junie journal': { variable: 'JUNIE_HOME', link: '.junie', root: 'sessions', entry: ['*'], sought: 'events.jsonl' },
  'kimi wire log': {
    variable: 'KIMI_CODE_HOME',
    link: '.kimi-code',
    root: 'sessions',
    entry: ['*', '*', 'agents', '*'],
    sought: 'wire.jsonl',
  },
  'kimi agents': {
    variable: 'KIMI_CODE_HOME',
    link: '.kimi-code',
    root: 'sessions',
    entry: ['*', '*'],
    sought: 'agents',
  },
  'qwen-code chats': { variable: 'QWEN_HOME', link: '.qwen', root: 'projects', entry: ['*'], sought: 'chats' },
};

/** The names of the place below `root`, its stars made names of one letter as long as it takes to fill the path. */
function namesFilling(root, place) {
  let left = place.filter((name) => name === '*').length;
  let room = FULL_PATH_LENGTH - path.join(root, ...place).length + left;
  const names = place.map((name) => {
    if (name !== '*') return name;
    const length = Math.min(255, room - --left);
    room -= length;
    return 'e'.repeat(length);
  });
  assert.equal(path.join(root, ...names).length, FULL_PATH_LENGTH);
  return names;
}

test('an entry below a deep root with no room for what it holds fails the listing', async (t) => {
  for (const [name, { variable, link, root, entry, sought }] of Object.entries(DEEP_ROOTS)) {
    await t.test(name, async (t) => {
      let top;
      t.after(() => delete process.env[variable]);
      await checkBadEntry(t, {
        source: name.split(' ')[0],
        ...fails(tooLong),
        prepare: (box) => {
          nestDirectories(box.path('deep'), DEEP_ROOT_DEPTH);
          const deep = box.path('deep', ...Array(DEEP_ROOT_DEPTH).fill('d'.repeat(255)));
          fs.symlinkSync(deep, box.path(link));
          process.env[variable] = deep;
        },
        damage: () => {
          const sessions = path.join(process.env[variable], root);
          const names = namesFilling(sessions, entry);
          fs.mkdirSync(path.join(sessions, ...names), { recursive: true });
          top = path.join(sessions, names[0]);
          return path.join(sessions, ...names, sought);
        },
        repair: () => fs.rmSync(top, { recursive: true }),
      });
    });
  }
});

/** The lines of the tables that a rollout's records fill. */
const rowsOf = (lines) => lines.filter((line) => /^(session_events|session_markers|tool_calls|history) /.test(line));

test('a Codex rollout rewritten near its top keeps one row for each record', async (t) => {
  const box = sandbox(t);
  const session = rollout('r').start().user('Price the menu').assistant('Tea costs 4.').turn('And coffee?', '3.');
  const file = session.write(box);
  await zarvick.sync();
  await zarvick.hydrateSession({ source: 'codex', sessionId: 'r' });
  const clean = contentOf(box.dbPath);

  const [first, ...rest] = fs.readFileSync(file, 'utf8').split(/(?<=\n)/);
  for (const text of [
    `${first}${JSON.stringify({ type: 'event_msg', payload: { type: 'other' } })}\n${rest.join('')}`,
    `${first}{"type":"resp`,
  ]) {
    fs.writeFileSync(file, text);
    await zarvick.sync();
    fs.writeFileSync(file, [first, ...rest].join(''));
    await zarvick.sync();
    await zarvick.hydrateSession({ source: 'codex', sessionId: 'r' });
    assert.deepEqual(rowsOf(contentOf(box.dbPath)), rowsOf(clean));
  }
});
