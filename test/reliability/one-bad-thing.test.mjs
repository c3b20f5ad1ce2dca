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

/** The lines of `contentOf` that belong to other sources than these. */
function othersOf(lines, sources) {
  return lines.filter((line) => !sources.includes(JSON.parse(line.slice(line.indexOf(' ') + 1)).source));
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
 * { sources: the ones the damage may cost, damage(box, files) answering what stderr must name, repair(box) }, and
 * prepare(box) to shape the home before it is seeded.
 */
async function checkCostsOnlyItself(t, { sources, prepare = () => {}, damage, repair, healed = (lines) => lines }) {
  const box = sandbox(t);
  prepare(box);
  const files = seedEverySource(box);
  const expected = await cleanSync(box, 'clean');

  const named = await damage(box, files);
  const { stderr, rssKiB, ms } = await damagedSync(box);
  for (const text of [named].flat()) assert.ok(stderr.includes(text), `${text} is not named in:\n${stderr}`);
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

/**
 * Puts in a home with every source, already synced, one entry that fails the listing of its source as a whole, and
 * checks what that source's listing answers. A case is { source, prepare(box) to shape the home before it is seeded,
 * damage(box, files) answering the listing's error, repair(box) }. A sync completes, names the source with the error
 * and nothing else, and keeps every row that the store held; a sync into a new store completes every other source; a
 * discovery reports the source, and one of that source alone fails as one in which every source failed; and the sync
 * after the repair ends with the content of a clean sync.
 */
async function checkFailsItsListing(t, { source, prepare = () => {}, damage, repair }) {
  const box = sandbox(t);
  prepare(box);
  const files = seedEverySource(box);
  await zarvick.sync();
  const stored = contentOf(box.dbPath);

  const error = await damage(box, files);
  const fresh = storeIn(box, 'fresh');
  const { stdout, stderr } = await spawnBounded(
    box,
    `const syncs = [await zarvick.sync(), await zarvick.sync({ dbPath: ${JSON.stringify(fresh)} })];
     const { diagnostics } = await zarvick.discoverSessions();
     const alone = await zarvick.discoverSessions({ sources: ['${source}'] }).then(String, ({ message }) => message);
     console.log(JSON.stringify({ completed: syncs.map(({ completed }) => completed), diagnostics, alone }));`,
  );
  assert.deepEqual(JSON.parse(stdout), {
    completed: [true, true],
    diagnostics: [{ source, error }],
    alone: 'TOVANIHISTORY_NATIVE::DISCOVERY_FAILED::all 1 session provider(s) failed; no provider made progress',
  });
  assert.equal(stderr, failureReport(source, error).repeat(2));
  assert.deepEqual(contentOf(box.dbPath), stored);
  assert.deepEqual(contentOf(fresh), othersOf(stored, [source]));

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
  const unstamped = () => contentOf(box.dbPath).map((line) => line.replace(/"source_stamp":"[^"]*"/, ''));
  const expected = unstamped();
  const transcriptOf = sessionFile(files.get('claude'));
  for (const file of [box.statePath, `${box.dbPath}.sync-inventory`]) {
    fs.truncateSync(file, 10 * GIB);
    // A file that changed has the sync consult the record of the inventory.
    fs.utimesSync(transcriptOf, new Date(), new Date());
    const { stderr, rssKiB } = await damagedSync(box);
    assert.ok(stderr.includes(`${file} holds more than 256 MiB`), stderr);
    assert.ok(rssKiB < MAX_RSS_KIB, `${rssKiB} KiB`);
    assert.ok(fs.statSync(file).size < 2 ** 20, file);
    assert.deepEqual(unstamped(), expected);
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

/** Where each source would take an entry for a transcript of its own: beside the seeded one, or as a session beside it. */
const SPARE_TRANSCRIPTS = {
  claude: (file) => path.join(path.dirname(file), 'rollout-spare.jsonl'),
  cursor: (file) => path.join(path.dirname(file), '../spare/spare.jsonl'),
  pi: (file) => path.join(path.dirname(file), 'spare.jsonl'),
  omp: (file) => path.join(path.dirname(file), 'spare.jsonl'),
  'qwen-code': (file) => path.join(path.dirname(file), 'spare.jsonl'),
  kimi: (file) => path.join(path.dirname(file), '../spare', path.basename(file)),
  junie: (file) => path.join(path.dirname(file), '../spare', path.basename(file)),
  antigravity: (file) => path.join(path.dirname(file), '../../../spare/.system_generated/logs/transcript.jsonl'),
  // The full transcript, which is read in place of the compact one beside it whenever it is there.
  'antigravity beside': (file) => path.join(path.dirname(file), 'transcript_full.jsonl'),
};
/** What may stand there. A pipe has no writer: whatever opened it to read would wait for ever. */
const BAD_ENTRIES = {
  'dangling link': (entry) => fs.symlinkSync('/nowhere', entry),
  pipe: (entry) => assert.equal(spawnSync('mkfifo', [entry]).status, 0),
  directory: (entry) => fs.mkdirSync(entry),
};

/** Makes an entry of this kind where the source would take a transcript of its own, and answers its path. */
function makeSpare(files, place, kind) {
  const entry = SPARE_TRANSCRIPTS[place](sessionFile(files.get(place.split(' ')[0])));
  fs.mkdirSync(path.dirname(entry), { recursive: true });
  BAD_ENTRIES[kind](entry);
  return entry;
}

/** Where a source passes such an entry over: by name, or in silence where a link that leads nowhere is no entry. */
const PASSED_OVER = [
  ['claude', 'dangling link'],
  ['claude', 'pipe'],
  ['cursor', 'dangling link'],
  ['cursor', 'pipe'],
  ['kimi', 'dangling link', 'in silence'],
  ['junie', 'dangling link', 'in silence'],
  ['antigravity', 'dangling link', 'in silence'],
  ['antigravity beside', 'dangling link', 'in silence'],
];

test('an unreadable transcript is named, and costs only itself', async (t) => {
  for (const [place, kind, silence] of PASSED_OVER) {
    await t.test(`${place}: ${kind}`, async (t) => {
      let entry;
      await checkCostsOnlyItself(t, {
        sources: [],
        damage: (box, files) => {
          entry = makeSpare(files, place, kind);
          return silence ? [] : entry;
        },
        repair: () => fs.rmSync(entry),
      });
    });
  }
});

const notRegular = (entry) => `${entry} is not a regular file`;
/** Where such an entry fails the listing of its source, with the error that it answers. */
const FAILING_ENTRIES = [
  ['pi', 'pipe', notRegular],
  // A link that leads nowhere cannot be looked at, and the system says no more.
  ['pi', 'dangling link', () => 'No such file or directory'],
  ['omp', 'pipe', notRegular],
  ['qwen-code', 'pipe', notRegular],
  ['qwen-code', 'directory', notRegular],
  ['qwen-code', 'dangling link', () => 'No such file or directory'],
  ['kimi', 'pipe', notRegular],
  ['kimi', 'directory', notRegular],
  ['junie', 'pipe', notRegular],
  ['junie', 'directory', notRegular],
  ['antigravity', 'pipe', notRegular],
  ['antigravity beside', 'pipe', notRegular],
];

test('an entry that a listing cannot take fails that source alone, which keeps its rows', async (t) => {
  for (const [place, kind, error] of FAILING_ENTRIES) {
    await t.test(`${place}: ${kind}`, async (t) => {
      let entry;
      await checkFailsItsListing(t, {
        source: place.split(' ')[0],
        damage: (box, files) => error((entry = makeSpare(files, place, kind))),
        repair: () => fs.rmSync(entry, { recursive: true }),
      });
    });
  }
});

/** The entry beside the source's seeded session file, with this name. */
const besideSession = (source, name) => (box, files) => path.join(path.dirname(sessionFile(files.get(source))), name);
/** The entry of this name in a directory below the home, made if need be. */
const below = (directory, name) => (box) => {
  fs.mkdirSync(box.path(directory), { recursive: true });
  return box.path(directory, name);
};
/** A pipe that the sync opened to read would hold it for ever: it must end within the time bound. */
const makePipe = (entry) => assert.equal(spawnSync('mkfifo', [entry]).status, 0);
const linkTo = (target) => (entry) => fs.symlinkSync(target, entry);
/** A row whose entry is a link to `target`, which fails the source's sweep with `text`. */
const linkRow = (source, place, target, text) => ({ source, place, make: linkTo(target), fails: () => text });
const NOWHERE = 'No such file or directory';
const outOfRoot = (source) => `SESSION_SOURCE_MISMATCH: catalog locator does not belong to the ${source} provider root`;
/** A row of the source's database that its listing cannot take; the repair makes it one that it can. */
const badRow = (source, spoil, mend) => ({
  place: (box, files) => databaseOf(files.get(source)),
  make: (database) => sqlite(database, spoil),
  repair: (database) => sqlite(database, mend),
});

/**
 * One bad entry among a source's own, and what that source answers for it: its sweep `fails`, and the sync names the
 * source with that text among the failed ones, or it goes on and `names` the entry. A row is { source, place(box,
 * files): the entry's path, make(entry), repair(entry), and fails or names: the text, from the entry's path }.
 */
const SOURCE_BAD_ENTRIES = {
  'codebuddy: pipe': {
    source: 'codebuddy',
    place: besideSession('codebuddy', 'spare.jsonl'),
    make: makePipe,
    fails: (entry) => `${entry} is not a regular file`,
  },
  'codebuddy: dangling link': linkRow('codebuddy', besideSession('codebuddy', 'spare.jsonl'), '/nowhere', NOWHERE),
  'codex: dangling link': linkRow('codex', besideSession('codex', 'rollout-spare.jsonl'), '/nowhere', NOWHERE),
  // A rollout that cannot be opened is set aside when it is read.
  'codex: pipe': {
    source: 'codex',
    place: besideSession('codex', 'rollout-spare.jsonl'),
    make: makePipe,
    names: (entry) => entry,
  },
  'hermes: dangling profile': linkRow('hermes', below('.hermes/profiles', 'spare'), '/nowhere/at/all', NOWHERE),
  'hermes: profile out of the root': linkRow('hermes', below('.hermes/profiles', 'spare'), '/tmp', outOfRoot('hermes')),
  'openclaw: dangling agent': linkRow('openclaw', below('.openclaw/agents', 'spare'), '/nowhere/at/all', NOWHERE),
  'openclaw: agent out of the root': linkRow(
    'openclaw',
    below('.openclaw/agents', 'spare'),
    '/tmp',
    outOfRoot('openclaw'),
  ),
  // A session that cannot be mapped fails the sweep, which leaves its database's rows as they were.
  'hermes: message of an unknown role': {
    source: 'hermes',
    ...badRow(
      'hermes',
      `INSERT INTO sessions (id, started_at) VALUES ('bad', 1767690000);
       INSERT INTO messages (session_id, role, content, timestamp) VALUES ('bad', 'developer', 'x', 1767690000);`,
      "UPDATE messages SET role = 'user' WHERE session_id = 'bad';",
    ),
    fails: () => 'unsupported Hermes message role developer',
  },
  // One row that the listing cannot read fails the database's listing, and the other databases are read.
  'goose: session without its time': {
    source: 'goose',
    ...badRow(
      'goose',
      "INSERT INTO sessions (id, name, working_dir, created_at, updated_at) VALUES ('bad', 'x', '/w', '2026-01-06 09:00:00', NULL);",
      "UPDATE sessions SET updated_at = created_at WHERE id = 'bad';",
    ),
    names: (database) => `Goose ${database}: invalid Goose updated_at`,
  },
};

/** The lines without the stamps of files, which a touch changes. */
const unstamped = (lines) => lines.map((line) => line.replace(/"source_stamp":"[^"]*"/, ''));

test('a bad entry fails the sweep or is passed over as its source says, and every stored row stays', async (t) => {
  for (const [name, row] of Object.entries(SOURCE_BAD_ENTRIES)) {
    const { source, place, make, repair = (entry) => fs.rmSync(entry), fails, names } = row;
    await t.test(name, async (t) => {
      const box = sandbox(t);
      const files = seedEverySource(box);
      await zarvick.sync();
      const stored = unstamped(contentOf(box.dbPath));

      const entry = place(box, files);
      make(entry);
      // An entry that cannot be stamped is no part of the inventory, which then tells the sync that nothing changed: the
      // source's session file is touched, and with the record of the inventory gone, every file is swept again.
      const now = new Date();
      fs.utimesSync(sessionFile(files.get(source)) ?? databaseOf(files.get(source)), now, now);
      fs.rmSync(`${box.dbPath}.sync-inventory`);
      const started = Date.now();
      const { code, stderr } = await box.spawn('await zarvick.sync();', { QUIET_SYNC_OUTPUT: '1' }).done;
      assert.equal(code, 0, stderr);
      assert.ok(Date.now() - started < MAX_MS);
      const failed = stderr.match(/^zarvick: 1 history source\(s\) failed; \d+ source\(s\) completed:\n(.*)$/m);
      if (fails) {
        assert.ok(failed?.[1].startsWith(`  [${source}] `) && failed[1].includes(fails(entry)), stderr);
      } else {
        assert.ok(!stderr.includes('history source(s) failed') && stderr.includes(names(entry)), stderr);
      }
      // The catalog may list a session that the entry brought, beside every row that was stored.
      const kept = new Set(unstamped(contentOf(box.dbPath)));
      assert.deepEqual(
        stored.filter((line) => !kept.has(line)),
        [],
      );
      await zarvick.discoverSessions();

      repair(entry);
      await zarvick.sync();
      const cold = box.path('cold', 'zarvick.db');
      fs.mkdirSync(path.dirname(cold));
      await zarvick.sync({ dbPath: cold });
      assert.deepEqual(contentOf(box.dbPath), contentOf(cold));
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
/** Removing a tree this deep takes a walk that never names a whole path. */
const removeDeep = (top) => assert.equal(spawnSync('rm', ['-rf', top]).status, 0);

test('a path longer than the system allows costs Cursor only its entry', async (t) => {
  const top = '.cursor/projects/work-shop/agent-transcripts';
  for (const depth of DEPTHS) {
    await t.test(`${depth} deep`, async (t) => {
      await checkCostsOnlyItself(t, {
        sources: [],
        damage: (box) => {
          nestDirectories(box.path(top), depth);
          return [longestSession(box, top), 'File name too long'];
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
      await checkFailsItsListing(t, {
        source: 'cline',
        damage: (box) => {
          nestDirectories(box.path(top), depth);
          const session = longestSession(box, top);
          return `${session}/${path.basename(session)}.messages.json: File name too long`;
        },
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
      await checkFailsItsListing(t, {
        source: name.split(' ')[0],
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
          return `${path.join(sessions, ...names, sought)}: File name too long`;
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
