// The store under a live host: deleted, replaced and overwritten under its readers, read while a sync writes it, and
// read without a pause. Nothing crashes or waits for ever, and no read makes a store.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { Worker } from 'node:worker_threads';

import { PROJECT, transcript } from '../fixtures/claude.mjs';
import { message as piMessage, ROOT as PI_ROOT, seed as seedPi } from '../fixtures/pi.mjs';
import { connectedWriter, holdOpen } from '../support/database.mjs';
import { inserts, promptRows, storeWith } from '../support/rows.mjs';
import { jsonl, sandbox } from '../support/sandbox.mjs';
import { shimEnvironment } from '../support/shim.mjs';
import { committedFrames, sqlite } from '../support/sqlite.mjs';
import {
  failsByNameChangingNothing,
  host,
  hostHoldingTheStore,
  integrity,
  isStopped,
  storedCounts,
  SYNC_THERE,
  syncedFromScratch,
  writeTranscripts,
} from '../support/store-hosts.mjs';
import { coded, modulePath, zarvick } from '../support/zarvick.mjs';

// A little above the longest that anything waits for a busy store, so that a call that waits on its own process fails
// the test rather than hanging it.
const LOCK_TIMEOUT_BOUND = { timeout: 45_000 };
const TRUNCATE_THRESHOLD = 4 * 1024 * 1024;

const prompts = async () => (await zarvick.recent()).map(({ prompt }) => prompt);

/** A store whose whole content is in its main file, holding one prompt: its name. */
async function storeNamed(box, name, file = box.path(`${name}.db`)) {
  await zarvick.migrateStore(file);
  sqlite(file, inserts({ history: promptRows(name) }));
  assert.equal(fs.existsSync(`${file}-wal`), false);
  return file;
}

test('reads while the store is deleted and replaced answer from the store at its path, and make none', async (t) => {
  const box = sandbox(t);
  const stores = { a: await storeNamed(box, 'a'), b: await storeNamed(box, 'b') };
  fs.mkdirSync(path.dirname(box.dbPath), { recursive: true });
  // What the path holds (a store's name, or null for nothing), and how often that changed.
  let held = null;
  let changes = 0;
  const answers = [];
  // Under a sanitizer a read takes longer than most pauses between changes, so once the three seconds are over
  // without a read of either kind that no change overlapped, the pauses grow, for up to twenty more.
  const started = Date.now();
  const covered = () =>
    answers.some(({ expected }) => expected.length > 0) && answers.some(({ expected }) => !expected.length);
  const racing = () => Date.now() - started < (covered() ? 3000 : 23_000);

  const change = (next, step) => {
    if (held === null) assert.equal(fs.existsSync(box.dbPath), false, 'a read made a store');
    if (next === null) {
      // Every other time the log and the shared memory stay, to be found beside the next file.
      const suffixes = step % 4 === 1 ? ['', '-wal', '-shm'] : [''];
      for (const suffix of suffixes) fs.rmSync(box.dbPath + suffix, { force: true });
    } else {
      fs.copyFileSync(stores[next], `${box.dbPath}.next`);
      fs.renameSync(`${box.dbPath}.next`, box.dbPath);
    }
    held = next;
    changes += 1;
  };
  const swapper = async () => {
    const order = ['a', null, 'b', 'a', null, 'b', null, null, 'a'];
    for (let step = 0; racing(); step += 1) {
      change(order[step % order.length], step);
      await sleep((1 + ((step * 7) % 13)) * (Date.now() - started < 3000 ? 1 : 10));
    }
  };
  const reader = async () => {
    while (racing()) {
      const [before, expected] = [changes, held];
      const answer = await prompts();
      if (changes === before) answers.push({ expected: expected === null ? [] : [expected], answer });
    }
  };
  await Promise.all([swapper(), ...Array.from({ length: 8 }, reader)]);

  assert.ok(covered(), `${answers.length} reads that no change overlapped`);
  const wrong = answers.filter(({ expected, answer }) => JSON.stringify(expected) !== JSON.stringify(answer));
  assert.deepEqual(wrong, [], `${wrong.length} of ${answers.length} reads answered from another store than the path's`);
});

test(
  'a store overwritten in place is read as it now is, and no call waits on a connection of its own process',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = await storeWith(t, { history: promptRows('first') });
    assert.deepEqual(await prompts(), ['first']);
    const older = await storeNamed(box, 'older');

    fs.copyFileSync(older, box.dbPath);
    assert.deepEqual(await prompts(), ['older'], 'copied over');

    fs.truncateSync(box.dbPath, 0);
    assert.deepEqual(await prompts(), [], 'emptied');
    assert.equal(fs.statSync(box.dbPath).size, 0, 'a read writes no schema');
    // The sync changes the emptied file's journal mode, which the idle read connection would refuse it.
    await zarvick.sync();
    assert.deepEqual(box.column("SELECT count(*) FROM sqlite_master WHERE name = 'history'"), [1]);
    assert.deepEqual(await prompts(), []);
  },
);

const closedByName = coded(
  'HISTORY_EXPORT_FAILED',
  'export snapshot closed: another file has taken the place of its store',
);

/** Opens an export snapshot of every prompt on the store at the path, for the test's length, and reads its first page. */
async function openExport(t, dbPath = null, pageLimits = {}) {
  const exported = async (request) => JSON.parse(await zarvick.historyExport(JSON.stringify(request), dbPath));
  t.after(() => exported({ operation: 'expire_exports', now_ms: Number.MAX_SAFE_INTEGER, limit: 32 }));
  const selection = { all_sources: true, kinds: ['history'], sources: [], sessions: [], excluded_sessions: [] };
  const limits = { max_batch_records: 1, max_batch_bytes: 1 << 20, max_scan_records: 10, ...pageLimits };
  const now_ms = Date.now();
  const { cursor, snapshot_id } = await exported({
    operation: 'create_export',
    selection,
    limits,
    ttl_ms: 600_000,
    now_ms,
  });
  const page = (at) => exported({ operation: 'export_page', cursor: at, now_ms });
  const close = () => exported({ operation: 'close_export', snapshot_id });
  return { cursor, first: await page(cursor), page, close };
}

/** The snapshot's pages after the first until one has no next cursor, or `bound` pages in all; and the last cursor. */
async function pagesToEnd(snapshot, bound) {
  const pages = [snapshot.first];
  let cursor = snapshot.cursor;
  while (pages.at(-1).next_cursor && pages.length < bound) {
    cursor = pages.at(-1).next_cursor;
    pages.push(await snapshot.page(cursor));
  }
  return { pages, cursor };
}

/**
 * Transcripts of `sessions` sessions, the store at the path holding the prompt "earlier", whose file lives on under a
 * second name to be looked into once every connection has closed, and a store holding "next" to rename over it.
 */
async function storesToRename(box, sessions) {
  writeTranscripts(box, sessions);
  const dbPath = await storeNamed(box, 'earlier', box.dbPath);
  const synced = `${dbPath}.synced`;
  fs.linkSync(dbPath, synced);
  return { dbPath, synced, next: await storeNamed(box, 'next') };
}

// The log and the shared memory are named after the path, not the file: a store renamed over the path while a sync
// writes the earlier file must not read that file's last frames as its own.
// Each case has the bound of its own: together they last longer than one wait for a busy store under a sanitizer.
test('a store renamed over the path during a sync is read as itself, and the file that was synced keeps its rows', async (t) => {
  const box = sandbox(t);
  const sessions = 40;
  writeTranscripts(box, sessions);
  // As long as the shortest of two such syncs, each of a store that is there and empty.
  let syncMs = Infinity;
  for (const name of ['timing', 'timing-again']) {
    const dbPath = box.path(`${name}.db`);
    await zarvick.migrateStore(dbPath);
    const started = Date.now();
    await zarvick.sync({ dbPath });
    syncMs = Math.min(syncMs, Date.now() - started);
  }
  const renamers = {
    'in this process': (from, to) => fs.renameSync(from, to),
    'in another process': (from, to) => execFileSync('mv', [from, to]),
  };
  for (const [where, rename] of Object.entries(renamers)) {
    for (const snapshotOpen of [false, true]) {
      for (const share of [0.05, 0.3, 0.6]) {
        const beside = snapshotOpen ? ' beside an export snapshot' : '';
        await t.test(`${where}, ${share} of the way into the sync${beside}`, LOCK_TIMEOUT_BOUND, async () => {
          // A loaded machine may sync faster than the syncs that were timed: then the case is tried again, sooner.
          for (let attempt = 0; ; attempt += 1) {
            assert.ok(attempt < 4, 'the rename came before the sync ended');
            const delayMs = share * syncMs * 0.5 ** attempt;
            if (await renameDuringSync({ where, rename, delayMs, attempt, snapshotOpen })) break;
          }
        });
      }
    }
  }

  /** Answers false when the sync ended before the rename, and so tested nothing. */
  async function renameDuringSync({ where, rename, delayMs, attempt, snapshotOpen }) {
    const name = `${where.replaceAll(' ', '-')}-${snapshotOpen}-${delayMs.toFixed(0)}-${attempt}`;
    const dbPath = await storeNamed(box, `earlier-${name}`, box.path(`${name}/store.db`));
    // The file that is synced lives on under another name, to be looked into once every connection has closed.
    const synced = `${dbPath}.synced`;
    fs.linkSync(dbPath, synced);
    const next = await storeNamed(box, `next-${name}`);
    const snapshot = snapshotOpen && (await openExport(t, dbPath));
    const openedBefore = descriptorsOf(synced);
    let settled = false;
    const syncing = zarvick.sync({ dbPath }).then(
      () => 'stored',
      (error) => error.message,
    );
    syncing.finally(() => (settled = true));
    await sleep(delayMs);
    // A sync that has not opened the store yet syncs whichever file is at the path once it does: the rename comes once
    // its first connection has opened the earlier file. The log tells nothing where a snapshot keeps it there already.
    while (!settled && descriptorsOf(synced) <= openedBefore) await sleep(1);
    if (settled) return false;
    rename(next, dbPath);
    const outcome = await syncing;
    assert.match(outcome, /^stored$|SYNC_FAILED/);

    const answersItsOwn = async () =>
      assert.deepEqual(
        (await zarvick.recent({ dbPath })).map(({ prompt }) => prompt),
        [path.basename(next, '.db')],
      );
    const passesCheck = async () => assert.deepEqual(integrity(dbPath), ['ok']);
    // A snapshot keeps the sync's frames in the log until a call on the path has it give way; another process that
    // opens the path before that call would read them.
    for (const check of snapshotOpen ? [answersItsOwn, passesCheck] : [passesCheck, answersItsOwn]) await check();
    assert.deepEqual(await zarvick.listSessionCatalog({ dbPath }), []);
    await zarvick.sync({ dbPath });
    assert.deepEqual(integrity(dbPath), ['ok']);
    assert.equal((await zarvick.listSessionCatalog({ dbPath, limit: 100 })).length, sessions);

    if (snapshotOpen) {
      await assert.rejects(snapshot.page(snapshot.first.next_cursor), closedByName);
    }

    assert.deepEqual(integrity(synced), ['ok']);
    if (outcome === 'stored') {
      assert.deepEqual(sqlite(synced, 'SELECT count(*) AS count FROM sessions'), [{ count: sessions }]);
    }
    return true;
  }
});

// SQLite empties the log only as the last connection to the file closes: here readers outlive the sync's connection.
for (const [kept, keepOpen] of [
  [
    'reads',
    (t, dbPath) => {
      let reading = true;
      const reads = (async () => {
        while (reading) await zarvick.recent({ dbPath, limit: 1 });
      })();
      return async () => {
        reading = false;
        await reads;
      };
    },
  ],
  [
    'an export snapshot',
    async (t, dbPath) => {
      await openExport(t, dbPath);
      return async () => {};
    },
  ],
]) {
  test(`a store renamed over the path after a sync that ${kept} outlived is read as itself`, async (t) => {
    const box = sandbox(t);
    const sessions = 20;
    const { dbPath, synced, next } = await storesToRename(box, sessions);
    const stop = await keepOpen(t, dbPath);
    await zarvick.sync();
    fs.renameSync(next, dbPath);
    await stop();

    assert.deepEqual(await prompts(), ['next']);
    assert.deepEqual(integrity(dbPath), ['ok']);
    await zarvick.sync();
    assert.deepEqual(integrity(dbPath), ['ok']);
    assert.deepEqual(sqlite(synced, 'SELECT count(*) AS count FROM sessions'), [{ count: sessions }]);
  });
}

/** Zeroes the root page of a table or index of a store whose whole content is in its main file. */
function spoilRootPage(dbPath, name) {
  assert.equal(fs.statSync(`${dbPath}-wal`, { throwIfNoEntry: false })?.size ?? 0, 0);
  const [{ rootpage, page_size: size }] = sqlite(
    dbPath,
    `SELECT rootpage, (SELECT page_size FROM pragma_page_size) AS page_size FROM sqlite_master WHERE name = '${name}'`,
  );
  const file = fs.openSync(dbPath, 'r+');
  fs.writeSync(file, Buffer.alloc(size), 0, size, (rootpage - 1) * size);
  fs.closeSync(file);
}

const PI_SESSION = `${PI_ROOT}/--src-shop--/seed.jsonl`;

for (const [source, grow] of [
  ['claude', (box, growing) => growing.user('And the pears?').write(box)],
  ['pi', (box) => box.append(PI_SESSION, jsonl(piMessage(8, 'user', 'And the pears?')))],
]) {
  test(`a store found malformed as ${source} writes to it fails each sync with SQLite's word`, async (t) => {
    const box = sandbox(t);
    const growing = transcript('growing').user('Count the apples').assistant('Three.');
    growing.write(box);
    seedPi(box);
    await zarvick.sync();
    grow(box, growing);
    // Every new event is entered in this index.
    spoilRootPage(box.dbPath, 'idx_session_events_role');

    for (const sync of ['first', 'next']) {
      const body =
        'await zarvick.sync().then(({ completed }) => console.log(completed), ({ message }) => console.log(message))';
      const { stdout, stderr } = await box.spawn(body).done;
      assert.equal(stdout, 'TOVANIHISTORY_NATIVE::SYNC_FAILED::database disk image is malformed\n', sync);
      // It is the store's failure, and no source's.
      assert.doesNotMatch(stderr, /malformed|failed/, stderr);
    }
  });
}

// The log then stays at the path with the earlier file's frames, and the file renamed in would read them as its own
// pages and copy them into itself, until that log goes: the reader closes, which leaves it, or copies it into the
// earlier file itself. Each step has the bound of its own, as the first lasts one wait for a busy store.
for (const [goes, letGo, earlierSessions] of [
  ['the reader closes', (reader) => reader.close(), 0],
  [
    'the reader copies the log into the earlier file',
    (reader) => reader.run('COMMIT; PRAGMA wal_checkpoint(TRUNCATE);'),
    40,
  ],
]) {
  test(`a sync whose file is replaced rejects while another process reads that file past the lock timeout, and its log is read with no file until ${goes}`, async (t) => {
    const box = sandbox(t);
    const sessions = 40;
    writeTranscripts(box, sessions);
    await zarvick.migrateStore(box.dbPath);
    const synced = `${box.dbPath}.synced`;
    fs.linkSync(box.dbPath, synced);
    // The reader keeps the frames that the sync writes from being copied into the file.
    const reader = connectedWriter(t, box.dbPath);
    await reader.run('BEGIN; SELECT count(*) FROM sqlite_master;');
    const next = await storeNamed(box, 'next');
    const renamedIn = fs.readFileSync(next);
    const byName =
      /another file has taken the place of .*zarvick\.db, and the log there still holds what was written to the earlier file/;

    await t.test('the sync rejects', LOCK_TIMEOUT_BOUND, async () => {
      const syncing = zarvick.sync();
      while ((fs.statSync(`${box.dbPath}-wal`, { throwIfNoEntry: false })?.size ?? 0) === 0) await sleep(1);
      fs.renameSync(next, box.dbPath);
      await assert.rejects(
        syncing,
        coded('SYNC_FAILED', /^another file has taken the place of .*zarvick\.db, and the log there still holds/),
      );
    });

    const inAnotherProcess = async (body) =>
      (await box.spawn(`console.log(JSON.stringify(await ${body}));`).done).stdout;
    await t.test(
      'while the log is there, every call on the path fails by name, here and in another process',
      LOCK_TIMEOUT_BOUND,
      async () => {
        for (const [call, code] of [
          [() => zarvick.listSessionCatalog(), 'DATABASE_OPEN_FAILED'],
          [() => zarvick.search('question'), 'DATABASE_OPEN_FAILED'],
          [() => zarvick.sync(), 'SYNC_FAILED'],
        ]) {
          await assert.rejects(call(), coded(code, byName), String(call));
        }
        assert.match(await inAnotherProcess('zarvick.listSessionCatalog().catch(({ message }) => message)'), byName);
        assert.ok(fs.readFileSync(box.dbPath).equals(renamedIn), 'the file at the path is as it was renamed in');
      },
    );

    await t.test(
      `once ${goes}, the path answers its own rows, here and in another process, and syncs`,
      LOCK_TIMEOUT_BOUND,
      async () => {
        await letGo(reader);
        assert.deepEqual(await zarvick.listSessionCatalog(), []);
        assert.deepEqual(await prompts(), ['next']);
        // Only after a call on the path: the sqlite3 command would read the earlier file's log with the file there.
        assert.deepEqual(integrity(box.dbPath), ['ok']);
        assert.equal(
          await inAnotherProcess('zarvick.recent().then((rows) => rows.map(({ prompt }) => prompt))'),
          '["next"]\n',
        );
        await zarvick.sync();
        assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, sessions);
        assert.deepEqual(integrity(box.dbPath), ['ok']);
        await reader.close();
        assert.deepEqual(integrity(synced), ['ok']);
        assert.deepEqual(sqlite(synced, 'SELECT count(*) AS count FROM sessions'), [{ count: earlierSessions }]);
      },
    );
  });
}

const eventCount = (file) => sqlite(file, 'SELECT count(*) AS count FROM session_events')[0].count;

// Where nothing was waited for, the failure says what was found: the log is another file's, and another process has it
// open.
test('a call that finds the log of the earlier file open in another process fails at once, saying so', async (t) => {
  const box = sandbox(t);
  writeTranscripts(box, 5);
  await zarvick.sync();
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, 5, 6);
  assert.equal((await zarvick.sync()).completed, true);
  assert.ok(committedFrames(box.dbPath) > 0, 'the reader kept the frames of the sync in the log');
  fs.renameSync(await storeNamed(box, 'next'), box.dbPath);

  const found = `another file has taken the place of ${box.dbPath}, and the log there still holds what was written to the earlier file: another process has that log open, and it is removed once none has`;
  for (const [call, code] of [
    [() => zarvick.listSessionCatalog(), 'DATABASE_OPEN_FAILED'],
    [() => zarvick.sync(), 'SYNC_FAILED'],
  ]) {
    const started = Date.now();
    await assert.rejects(call(), coded(code, { test: (message) => message.endsWith(found) }));
    assert.ok(Date.now() - started < 10_000, `${call} failed without waiting for a busy store`);
  }
});

/** Syncs that many transcripts, and keeps the store's file under a second name: its path, and the events it holds. */
async function syncedAndLinked(box, sessions) {
  writeTranscripts(box, sessions);
  await zarvick.sync();
  const synced = `${box.dbPath}.synced`;
  fs.linkSync(box.dbPath, synced);
  return { synced, before: eventCount(box.dbPath) };
}

/** After another store has been renamed over the path: the path answers that store's own rows, here and in another
 * process, passes the check, and syncs every session of the home. */
async function answersRenamedIn(box, sessions) {
  assert.deepEqual(await zarvick.listSessionCatalog(), []);
  assert.deepEqual(await prompts(), ['next']);
  // Only after a call on the path: the sqlite3 command would read the earlier file's log with the file there.
  assert.deepEqual(integrity(box.dbPath), ['ok']);
  const body = 'console.log(JSON.stringify((await zarvick.recent()).map(({ prompt }) => prompt)));';
  assert.equal((await box.spawn(body).done).stdout, '["next"]\n');
  assert.equal((await zarvick.sync()).completed, true);
  assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, sessions);
  assert.deepEqual(integrity(box.dbPath), ['ok']);
}

// Between two syncs the log of the earlier file can stay at the path as well: another program's read outlived the last
// sync, which then could not copy every frame in, or a sync was killed. A store renamed over the path then never reads
// that log as its own. The earlier file keeps the frames that its last reader copies in.
for (const [goes, letGo, keepsSync] of [
  ['the reader closes', (reader) => reader.close(), false],
  [
    'the reader copies the log into the earlier file',
    async (reader) => {
      await reader.run('COMMIT; PRAGMA wal_checkpoint(TRUNCATE);');
      await reader.close();
    },
    true,
  ],
]) {
  test(`a store renamed over the path after a sync that another program's read outlived fails by name until ${goes}, and is then read as itself`, async (t) => {
    const box = sandbox(t);
    const sessions = 20;
    const { synced, before } = await syncedAndLinked(box, sessions);
    const reader = connectedWriter(t, box.dbPath);
    await reader.run('BEGIN; SELECT count(*) FROM sessions;');
    writeTranscripts(box, sessions, 6);
    assert.equal((await zarvick.sync()).completed, true);
    assert.ok(committedFrames(box.dbPath) > 0, 'the reader kept the frames of the sync in the log');
    const stored = eventCount(box.dbPath);
    assert.ok(stored > before);
    const log = fs.readFileSync(`${box.dbPath}-wal`);
    const next = await storeNamed(box, 'next');
    const renamedIn = fs.readFileSync(next);
    fs.renameSync(next, box.dbPath);

    await t.test(
      'while the reader holds the log, every call on the path fails by name',
      LOCK_TIMEOUT_BOUND,
      async () => {
        const byName = /another file has taken the place of .*zarvick\.db, and the log there still holds/;
        for (const [call, code] of [
          [() => zarvick.listSessionCatalog(), 'DATABASE_OPEN_FAILED'],
          [() => zarvick.stats(), 'DATABASE_OPEN_FAILED'],
          [() => zarvick.search('question'), 'DATABASE_OPEN_FAILED'],
          [() => zarvick.sync(), 'SYNC_FAILED'],
        ]) {
          await assert.rejects(call(), coded(code, byName), String(call));
        }
        const body = 'console.log(await zarvick.listSessionCatalog().catch(({ message }) => message));';
        assert.match((await box.spawn(body).done).stdout, byName);
        assert.ok(fs.readFileSync(box.dbPath).equals(renamedIn), 'the file at the path is as it was renamed in');
        assert.ok(fs.readFileSync(`${box.dbPath}-wal`).equals(log), 'the log is as the sync left it');
      },
    );

    await t.test(`once ${goes}, the path answers its own rows and syncs`, LOCK_TIMEOUT_BOUND, async () => {
      await letGo(reader);
      await answersRenamedIn(box, sessions);
      assert.deepEqual(integrity(synced), ['ok']);
      assert.equal(eventCount(synced), keepsSync ? stored : before);
    });
  });
}

// A killed sync leaves its committed transactions in the log: the file at the path reads them as its own while it is
// the file that was synced, also in a store whose note an earlier build left out, and never once another is renamed in.
for (const [after, change, check] of [
  [
    'another store is renamed in',
    async (box) => fs.renameSync(await storeNamed(box, 'next'), box.dbPath),
    async (box, { sessions, synced, before }) => {
      await answersRenamedIn(box, sessions);
      // It lost what its log held, and only that.
      assert.deepEqual(integrity(synced), ['ok']);
      assert.ok(eventCount(synced) >= before);
    },
  ],
  ['the store stays', () => {}, keepsKilledSync],
  ['the store stays without a note', (box) => fs.rmSync(`${box.dbPath}.earlier-log`), keepsKilledSync],
  [
    'the store stays beside a note of the release before, which names no log',
    (box) => {
      const { dev, ino } = fs.statSync(box.dbPath, { bigint: true });
      fs.writeFileSync(`${box.dbPath}.earlier-log`, `file ${dev} ${ino}\n`);
    },
    // The first call judges the log once, and has the note name it, so that no later opener judges it again.
    (box, counts) =>
      keepsKilledSync(box, counts, () =>
        assert.deepEqual(
          namedByNote(box.dbPath),
          { file: identityOf(box.dbPath), log: identityOf(`${box.dbPath}-wal`) },
          'the note names the store and its log',
        ),
      ),
  ],
]) {
  test(`after a sync killed with a committed transaction in its log, and ${after}, the path reads its own file`, async (t) => {
    const box = sandbox(t);
    const sessions = 60;
    const { synced, before } = await syncedAndLinked(box, sessions);

    await t.test('the sync is killed', LOCK_TIMEOUT_BOUND, () => killOnceSweepCommitted(box, sessions));

    await change(box);
    await t.test('the path answers the rows of its file and syncs', LOCK_TIMEOUT_BOUND, () =>
      check(box, { sessions, synced, before }),
    );
  });
}

/** Grows the transcripts and kills a sync of them in another process once its log holds the sweep's transaction. */
async function killOnceSweepCommitted(box, sessions) {
  // The sweep commits the rows of the transcripts in one transaction of hundreds of frames, after small ones. Each try
  // grows the transcripts by as many turns again, until one is killed after that commit and before it ends.
  const sweepCommitted = () => committedFrames(box.dbPath) > 100;
  for (let attempt = 1; ; attempt += 1) {
    assert.ok(attempt <= 4, 'a sync was killed with the rows of its sweep committed in its log');
    writeTranscripts(box, sessions, 4 + 8 * attempt);
    const { child, done } = box.spawn('await zarvick.sync();');
    let ended = false;
    done.finally(() => (ended = true));
    while (!ended && !sweepCommitted()) await sleep(1);
    child.kill('SIGKILL');
    const { signal } = await done;
    if (signal === 'SIGKILL' && sweepCommitted()) return;
  }
}

/**
 * The store at the path holds what the killed sync committed, passes the check and syncs; `afterRead` looks at the
 * store's files after the first call.
 */
async function keepsKilledSync(box, { sessions, before }, afterRead = () => {}) {
  assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, sessions);
  afterRead();
  assert.ok(eventCount(box.dbPath) > before, 'the rows of the killed sync are kept');
  assert.deepEqual(integrity(box.dbPath), ['ok']);
  assert.equal((await zarvick.sync()).completed, true);
  assert.deepEqual(integrity(box.dbPath), ['ok']);
}

/** A file by its device and inode, as a note names it. */
function identityOf(file) {
  const { dev, ino } = fs.statSync(file, { bigint: true });
  return `${dev}:${ino}`;
}

/** The store file and the log that the note beside `dbPath` names, as `identityOf` gives them; the log null if none. */
function namedByNote(dbPath) {
  const words = fs.readFileSync(`${dbPath}.earlier-log`, 'utf8').trim().split(/\s+/);
  // The word, the file and its birth, the note as it was written, and the log.
  const [word, device, inode, , , , , logDevice, logInode] = words;
  assert.equal(word, 'store', `the note names the file and its birth: ${words.join(' ')}`);
  return { file: `${device}:${inode}`, log: logDevice === undefined ? null : `${logDevice}:${logInode}` };
}

/**
 * Copies the folder `from`, in one of the ways that give its files new inodes, to a new folder named after `to` (on
 * another device, its last component), and answers the copy's path.
 */
const COPY_FOLDER = {
  'cp -a beside it': (t, from, to) => {
    execFileSync('cp', ['-a', from, to]);
    return to;
  },
  'cp -a onto a tmpfs': (t, from, to) => {
    const tmpfs = fs.mkdtempSync('/dev/shm/zarvick-');
    t.after(() => fs.rmSync(tmpfs, { recursive: true, force: true }));
    const copy = path.join(tmpfs, path.basename(to));
    execFileSync('cp', ['-a', from, copy]);
    assert.notEqual(fs.statSync(copy).dev, fs.statSync(from).dev, 'the copy is on another device');
    return copy;
  },
  // As where the file renamed away freed its number and the copy's store took it: the note names the copy's store.
  'cp -a, its store taking the number of the file that the note names': (t, from, to) => {
    execFileSync('cp', ['-a', from, to]);
    const note = path.join(
      to,
      fs.readdirSync(to).find((name) => name.endsWith('.earlier-log')),
    );
    const { dev, ino } = fs.statSync(note.slice(0, -'.earlier-log'.length), { bigint: true });
    const [word, , , ...itself] = fs.readFileSync(note, 'utf8').trim().split(' ');
    // In place, so that the note stays the file it is.
    fs.writeFileSync(note, `${[word, dev, ino, ...itself].join(' ')}\n`);
    return to;
  },
  'a tar round trip': (t, from, to) => {
    execFileSync('tar', ['-cf', `${to}.tar`, '-C', from, '.']);
    fs.mkdirSync(to);
    execFileSync('tar', ['-xf', `${to}.tar`, '-C', to]);
    return to;
  },
};

/** The module's calls as this process makes them; `callsAs` makes them as another user. */
const HERE = { sync: (options) => zarvick.sync(options), read: (options) => zarvick.listSessionCatalog(options) };

// A sync of a copy finds no sync state of the copy's own and reads the whole home again, which would put back what
// it lost: the sessions of the home are away during the first sync, as if the assistant had cleaned them up.
const FIRST_CALL = {
  'a read': (box, dbPath, calls = HERE) => calls.read({ dbPath, limit: 1000 }),
  'a sync while the transcripts are away': async (box, dbPath, calls = HERE) => {
    fs.renameSync(box.path(PROJECT), box.path('away'));
    try {
      assert.equal((await calls.sync({ dbPath })).completed, true);
    } finally {
      fs.renameSync(box.path('away'), box.path(PROJECT));
    }
  },
};

/**
 * Makes the first call on the copy at `dbPath`, after which it must hold the rows `held` and pass the check; then a
 * sync, after which it holds what a store synced from scratch holds (`synced`), each row once.
 */
async function holdsAfterFirstCall(box, dbPath, first, { held, synced }, message, calls = HERE) {
  await FIRST_CALL[first](box, dbPath, calls);
  assert.deepEqual(storedCounts(dbPath), held, message);
  assert.deepEqual(integrity(dbPath), ['ok']);
  assert.equal((await calls.sync({ dbPath })).completed, true);
  assert.deepEqual(storedCounts(dbPath), synced, 'synced, the copy holds each row of the home once');
  assert.deepEqual(integrity(dbPath), ['ok']);
}

/**
 * Syncs that many transcripts with `calls`, runs `between`, and leaves the log at the path holding a sync of them
 * grown: another program's read outlives it, and is killed.
 */
async function outliveSync(t, box, sessions, between = () => {}, calls = HERE) {
  writeTranscripts(box, sessions);
  await calls.sync();
  await between();
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, sessions, 6);
  assert.equal((await calls.sync()).completed, true);
  // It leaves without copying the log into the file.
  await reader.kill();
}

// A copy of the store's folder holds the note and the log under other inodes, or on another device: the note then
// names the file that was copied, while the log beside the copy is the copy's own, with every transaction that it
// committed. The copy keeps them from the first call of the module on it, and syncs once more without storing a row
// twice.
for (const [holds, leaveLog, copies] of [
  [
    "a sync that another program's read outlived",
    (t, box) => outliveSync(t, box, 20),
    [
      ['cp -a beside it', 'a read'],
      ['cp -a onto a tmpfs', 'a read'],
      ['a tar round trip', 'a read'],
      ['cp -a beside it', 'a sync while the transcripts are away'],
    ],
  ],
  [
    "a sync that another program's read outlived beside a note of the release before",
    async (t, box) => {
      await outliveSync(t, box, 20);
      // That release named the file alone, and not the note as it was written.
      const { dev, ino } = fs.statSync(box.dbPath, { bigint: true });
      fs.writeFileSync(`${box.dbPath}.earlier-log`, `file ${dev} ${ino}\n`);
    },
    [
      ['cp -a beside it', 'a read'],
      ['a tar round trip', 'a sync while the transcripts are away'],
    ],
  ],
  [
    'a killed sync',
    async (t, box) => {
      const sessions = 60;
      writeTranscripts(box, sessions);
      await zarvick.sync();
      await t.test('the sync is killed', LOCK_TIMEOUT_BOUND, () => killOnceSweepCommitted(box, sessions));
    },
    [
      ['cp -a beside it', 'a read'],
      ['cp -a onto a tmpfs', 'a read'],
      ['cp -a onto a tmpfs', 'a sync while the transcripts are away'],
    ],
  ],
]) {
  test(`a copy of the store's folder made while its log holds ${holds} keeps every committed row`, async (t) => {
    const box = sandbox(t);
    await leaveLog(t, box);
    assert.ok(committedFrames(box.dbPath) > 0, 'the log holds committed transactions');
    const held = storedCounts(box.dbPath);
    // Every copy is made before any call on one: the original stays as it is.
    const folder = path.dirname(box.dbPath);
    const copied = copies.map(([how], number) =>
      path.join(COPY_FOLDER[how](t, folder, `${folder}-copy-${number}`), path.basename(box.dbPath)),
    );
    const synced = await syncedFromScratch(box);

    for (const [number, [how, first]] of copies.entries()) {
      const dbPath = copied[number];
      await t.test(`copied with ${how}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async () => {
        assert.deepEqual(storedCounts(dbPath), held, 'before any call, the copy holds what the original held');
        await holdsAfterFirstCall(box, dbPath, first, { held, synced }, 'after that call, the copy holds what it held');
      });
    }
  });
}

/** Whether the process `pid` holds a lock on the file at `file`, as the kernel lists the locks of the machine. */
function holdsLock(pid, file) {
  const status = fs.statSync(file, { throwIfNoEntry: false });
  if (!status) return false;
  return fs
    .readFileSync('/proc/locks', 'utf8')
    .split('\n')
    .some((line) => {
      const [, kind, , , holder, where] = line.trim().split(/\s+/);
      return kind === 'FLOCK' && Number(holder) === pid && where?.endsWith(`:${status.ino}`);
    });
}

/**
 * Copies the folder of the store and makes the first call on the copy, a catalog read, in another process, which is
 * stopped while it holds the note's lock to judge the log: as a check of a store of some gigabytes, on a slow disk or a
 * busy machine, holds it for longer than a busy store is waited for. The process stops itself as the check's own
 * connection opens the file, which the call's connection opened first. Answers the copy's path, the body of that read,
 * and the stopped process.
 */
async function stoppedWhileJudging(t, box) {
  const folder = path.dirname(box.dbPath);
  const dbPath = path.join(COPY_FOLDER['cp -a beside it'](t, folder, `${folder}-copy`), 'zarvick.db');
  const read = `console.log((await zarvick.listSessionCatalog({ dbPath: ${JSON.stringify(dbPath)}, limit: 100 })).length);`;
  const judging = box.spawn(read, shimEnvironment({ stopOpening: dbPath, stopAtOpen: 2 }));
  t.after(() => judging.child.kill('SIGKILL'));
  const { child } = judging;
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  while (!ended() && !isStopped(child.pid)) await sleep(10);
  assert.ok(!ended(), 'the first call on a copy opened its file a second time, for the check');
  assert.ok(holdsLock(child.pid, `${dbPath}.earlier-log`), 'the check runs while the call holds its note');
  return { dbPath, read, judging };
}

test(
  "calls that come while another process judges a copy's log wait for it however long it takes, a sync as well as a read, and hold up no call on another store",
  { timeout: 120_000 },
  async (t) => {
    const box = sandbox(t);
    const sessions = 20;
    await outliveSync(t, box, sessions);
    assert.ok(committedFrames(box.dbPath) > 0, 'the log holds committed transactions');
    const held = storedCounts(box.dbPath);
    const another = box.path('another/zarvick.db');
    await zarvick.sync({ dbPath: another });
    const { dbPath, read, judging } = await stoppedWhileJudging(t, box);

    // The sync would put back what the copy lost from the transcripts, were they there.
    fs.renameSync(box.path(PROJECT), box.path('away'));
    const sync = `zarvick.sync({ dbPath: ${JSON.stringify(dbPath)} }).then(({ completed }) => completed, String)`;
    const calls = [box.spawn(`console.log(await ${sync});`), box.spawn(read)];
    const ended = [];
    for (const [number, { child, done }] of calls.entries()) {
      t.after(() => child.kill('SIGKILL'));
      done.then(() => ended.push(number));
    }
    const here = zarvick.listSessionCatalog({ dbPath, limit: 100 });
    // Longer than a read connection stays idle: the read below opens one, while the call here waits.
    await sleep(3000);
    const started = Date.now();
    assert.equal((await zarvick.listSessionCatalog({ dbPath: another, limit: 100 })).length, sessions);
    assert.ok(Date.now() - started < 5000, 'a call on another store is not held up');
    // Past the longest wait for a busy store, from the moment both have started.
    await sleep(35_000);
    assert.deepEqual(ended, [], 'no call gave up waiting');
    judging.child.kill('SIGCONT');

    assert.equal((await here).length, sessions);
    const [judged, synced, readThen] = await Promise.all([judging.done, ...calls.map(({ done }) => done)]);
    assert.equal(judged.stdout, `${sessions}\n`, judged.stderr);
    assert.equal(synced.stdout, 'true\n', synced.stderr);
    assert.equal(readThen.stdout, `${sessions}\n`, readThen.stderr);
    assert.deepEqual(storedCounts(dbPath), held, 'the copy holds every row that its log committed');
    assert.deepEqual(integrity(dbPath), ['ok']);
  },
);

/** What the sqlite3 command finds in the store without writing: its counts and its check, or how it fails. */
function readOnlyLook(file) {
  try {
    return { ...storedCounts(file), check: integrity(file, { readOnly: true }) };
  } catch (error) {
    return { failed: String(error.stderr) };
  }
}

/** Each writes a store at `file`, to be renamed in, and leaves the log at the path holding a sync of the earlier file. */
const RENAMED_IN = {
  // Taken as a sync ends, with the whole store in its file. A sync that stores one short session comes between it and
  // the one in the log, whose frames then fit the backup's pages but for those that the sync between changed: read with
  // them, the sessions' table holds a row that its indexes lack.
  'a backup one small sync older': (t, box, file) =>
    outliveSync(t, box, 20, async () => {
      fs.copyFileSync(box.dbPath, file);
      transcript('small').user('question').assistant('answer').write(box);
      assert.equal((await zarvick.sync()).completed, true);
    }),
  'another store, of 12 sessions': async (t, box, file) => {
    writeTranscripts(box, 12);
    await zarvick.sync({ dbPath: file });
    await outliveSync(t, box, 20);
  },
};

// In a copy of the folder the note is another file, and tells nothing of the log beside it. When a store was renamed
// over the path while that log held the earlier file's sync, on either side of the copy, the copy must not read the
// renamed-in file with it either.
for (const [order, renameFirst, cases] of [
  [
    'a store renamed over the path, then its folder copied',
    true,
    [
      [
        'a backup one small sync older',
        [
          ['cp -a beside it', 'a read'],
          ['a tar round trip', 'a sync while the transcripts are away'],
          ['cp -a, its store taking the number of the file that the note names', 'a read'],
        ],
      ],
      [
        'another store, of 12 sessions',
        [
          ['a tar round trip', 'a read'],
          ['cp -a beside it', 'a sync while the transcripts are away'],
        ],
      ],
    ],
  ],
  [
    "the store's folder copied, then a store renamed over the copy's",
    false,
    [
      ['a backup one small sync older', [['cp -a beside it', 'a read']]],
      ['another store, of 12 sessions', [['a tar round trip', 'a sync while the transcripts are away']]],
    ],
  ],
]) {
  test(`${order}, before any call, answers the renamed-in file's own rows`, async (t) => {
    for (const [renamedIn, copies] of cases) {
      await t.test(renamedIn, async (t) => {
        const box = sandbox(t);
        const file = box.path('renamed-in.db');
        await RENAMED_IN[renamedIn](t, box, file);
        assert.ok(committedFrames(box.dbPath) > 0, 'the log holds committed transactions of the earlier file');
        const own = storedCounts(file);
        const folder = path.dirname(box.dbPath);
        if (renameFirst) fs.renameSync(file, box.dbPath);
        // Every copy is made before any call on one.
        const copied = copies.map(([how], number) => {
          const dbPath = path.join(COPY_FOLDER[how](t, folder, `${folder}-copy-${number}`), path.basename(box.dbPath));
          if (!renameFirst) {
            fs.copyFileSync(file, `${file}.${number}`);
            fs.renameSync(`${file}.${number}`, dbPath);
          }
          return dbPath;
        });
        const synced = await syncedFromScratch(box);

        for (const [number, [how, first]] of copies.entries()) {
          const dbPath = copied[number];
          await t.test(`copied with ${how}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async () => {
            const mixed = readOnlyLook(dbPath);
            assert.notDeepEqual(mixed, { ...own, check: ['ok'] }, "sqlite3 reads the file with the earlier file's log");
            const message = "after that call, the copy holds the renamed-in file's rows";
            await holdsAfterFirstCall(box, dbPath, first, { held: own, synced }, message);
          });
        }
      });
    }
  });
}

/**
 * Writes the bytes of the file `from` over the start of the file `to`, made where missing, and cuts off what it held
 * past them, as `rsync --inplace` does: `to` stays the file it is. In another process, since closing a descriptor of
 * the store here would drop SQLite's locks.
 */
function writeOver(from, to) {
  // Without the module's environment: a sanitizer that the tests preload refuses dd's aligned allocation.
  const env = { PATH: process.env.PATH };
  execFileSync('dd', [`if=${from}`, `of=${to}`, 'conv=notrunc', 'status=none'], { env });
  execFileSync('truncate', ['-s', String(fs.statSync(from).size), to], { env });
}

/**
 * Puts the folder `from` over `to` as `rsync -a` does: a file whose size and time in seconds (with `checksum`, whose
 * bytes) are those of the file of its name in `to` is passed over (with `ignoreTimes`, as with `-I`, none is), and
 * any other is written anew beside its place, with the mode and times of the one it copies, and renamed into place
 * (with `inPlace`, as with `--inplace`, written over where it is). With `remove`, as with `--delete`, what `from` lacks
 * goes first. Answers the names it passed over.
 */
function rsyncFolder(from, to, { remove = false, checksum = false, ignoreTimes = false, inPlace = false } = {}) {
  fs.mkdirSync(to, { recursive: true });
  const names = fs.readdirSync(from).sort();
  if (remove) {
    for (const name of fs.readdirSync(to))
      if (!names.includes(name)) fs.rmSync(path.join(to, name), { recursive: true });
  }
  const passedOver = [];
  for (const name of names) {
    const [source, target] = [path.join(from, name), path.join(to, name)];
    const status = fs.statSync(source);
    if (!status.isFile()) continue;
    const there = fs.statSync(target, { throwIfNoEntry: false });
    const seconds = (file) => Math.floor(file.mtimeMs / 1000);
    const unchanged =
      !ignoreTimes &&
      (checksum
        ? there && fs.readFileSync(source).equals(fs.readFileSync(target))
        : there && there.size === status.size && seconds(there) === seconds(status));
    if (unchanged) {
      passedOver.push(name);
      continue;
    }
    const written = inPlace ? target : path.join(to, `.${name}.rsync`);
    if (inPlace) writeOver(source, written);
    else fs.copyFileSync(source, written);
    fs.chmodSync(written, status.mode);
    fs.utimesSync(written, status.atime, status.mtime);
    if (!inPlace) fs.renameSync(written, target);
  }
  return passedOver;
}

/** Whether SQLite finds the store whole as its file alone holds it, without the log beside it. */
const wholeAlone = (file) =>
  sqlite(`file:${file}?immutable=1`, 'PRAGMA integrity_check(1)', { readOnly: true })[0]?.integrity_check === 'ok';

/**
 * Leaves the log holding two syncs that killed readers outlived, the second reader having begun after the first sync.
 * The checkpoint as the second sync ends copies into the file only the pages that no later frame rewrites, so that the
 * file alone holds pages of two moments.
 */
async function outliveTwoSyncs(t, box, sessions) {
  writeTranscripts(box, sessions);
  await zarvick.sync();
  const first = connectedWriter(t, box.dbPath);
  await first.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, sessions, 6);
  assert.equal((await zarvick.sync()).completed, true);
  const second = connectedWriter(t, box.dbPath);
  await second.run('BEGIN; SELECT count(*) FROM sessions;');
  await first.kill();
  writeTranscripts(box, sessions, 8);
  assert.equal((await zarvick.sync()).completed, true);
  await second.kill();
}

/** Each leaves the log at the path holding committed transactions, which the backup taken then keeps. */
const BACKUP = {
  'whole without its log': (t, box) => outliveSync(t, box, 20),
  'not whole without its log': (t, box) => outliveTwoSyncs(t, box, 20),
};

/**
 * Takes a backup of the store's folder with rsync (`rsync -a X/ B/`) while its log holds committed transactions, then
 * syncs the store once more, its transcripts grown, under the note that stays as it was. Answers the backup's folder
 * and what the sqlite3 command counts in it.
 */
async function backedUpThenSynced(t, box, backup) {
  await BACKUP[backup](t, box);
  assert.ok(committedFrames(box.dbPath) > 0, 'the log holds committed transactions');
  const folder = path.dirname(box.dbPath);
  const saved = `${folder}-backup`;
  rsyncFolder(folder, saved);
  const held = storedCounts(path.join(saved, 'zarvick.db'));
  assert.equal(wholeAlone(path.join(saved, 'zarvick.db')), backup === 'whole without its log');
  writeTranscripts(box, 20, 10);
  assert.equal((await zarvick.sync()).completed, true);
  assert.notDeepEqual(storedCounts(box.dbPath), held, 'the store moved on from the backup');
  return { saved, held };
}

/** Each puts the backup's store and its log back over the store's, beside the note of the store. */
const PUT_BACK = {
  'rsync -a': (saved, folder) => assert.ok(rsyncFolder(saved, folder).includes('zarvick.db.earlier-log')),
  'rsync -a --delete': (saved, folder) =>
    assert.ok(rsyncFolder(saved, folder, { remove: true }).includes('zarvick.db.earlier-log')),
  'rsync -a --checksum': (saved, folder) =>
    assert.ok(rsyncFolder(saved, folder, { checksum: true }).includes('zarvick.db.earlier-log')),
  'mv of the file and its log': (saved, folder) => {
    for (const name of ['zarvick.db', 'zarvick.db-wal']) fs.renameSync(path.join(saved, name), path.join(folder, name));
  },
};

// rsync passes over the note, which only a writer of another file rewrites: it stays, naming the store file that the
// backup's replaced. The backup's log, put back beside its own file, is its own all the same, and what it committed
// stays, also where SQLite had copied part of it into the file, which is then not whole without it.
for (const [backup, cases] of [
  [
    'whole without its log',
    [
      ['rsync -a', 'a read'],
      ['rsync -a --delete', 'a sync while the transcripts are away'],
      ['mv of the file and its log', 'a read'],
    ],
  ],
  [
    'not whole without its log',
    [
      ['rsync -a --checksum', 'a read'],
      ['rsync -a --delete', 'a read'],
      ['mv of the file and its log', 'a sync while the transcripts are away'],
    ],
  ],
]) {
  test(`a backup of the store's folder ${backup}, put back beside the note it left, keeps every committed row`, async (t) => {
    for (const [how, first] of cases) {
      await t.test(`put back with ${how}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async (t) => {
        const box = sandbox(t);
        const { saved, held } = await backedUpThenSynced(t, box, backup);
        PUT_BACK[how](saved, path.dirname(box.dbPath));
        assert.deepEqual(storedCounts(box.dbPath), held, 'put back, the store holds what the backup held');
        const synced = await syncedFromScratch(box);
        await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, 'after that call, it holds what it held');
      });
    }
  });
}

/**
 * Syncs the home, takes a backup of the store's folder with `cp -a` between syncs, when the last connection has removed
 * the log, and syncs twice more, the store's file moving on from the backup's, the second time under a killed reader,
 * which leaves the log holding that sync. Answers the backup's folder and what the sqlite3 command counts in it.
 */
async function backedUpBetweenSyncs(t, box) {
  writeTranscripts(box, 20);
  assert.equal((await zarvick.sync()).completed, true);
  const folder = path.dirname(box.dbPath);
  const saved = `${folder}-backup`;
  execFileSync('cp', ['-a', folder, saved]);
  assert.equal(fs.existsSync(path.join(saved, 'zarvick.db-wal')), false, 'the backup holds no log');
  const held = storedCounts(`file:${path.join(saved, 'zarvick.db')}?immutable=1`);
  writeTranscripts(box, 20, 6);
  assert.equal((await zarvick.sync()).completed, true);
  await liveLogHoldsSync(t, box);
  return { saved, held };
}

/** Each puts the backup's files back over those of its folder, each written where the file of its name is. */
const PUT_BACK_IN_PLACE = {
  'cp -a': (saved, folder) => execFileSync('cp', ['-a', `${saved}/.`, `${folder}/`]),
  'tar -x --overwrite': (saved, folder) => {
    execFileSync('tar', ['-cf', `${saved}.tar`, '-C', saved, '.']);
    execFileSync('tar', ['-xf', `${saved}.tar`, '--overwrite', '-C', folder]);
  },
  'rsync -a -I --inplace': (saved, folder) =>
    assert.deepEqual(rsyncFolder(saved, folder, { ignoreTimes: true, inPlace: true }), []),
};

// Put back in place, the backup's note is the store's note, and names the store's file, which the backup's file is
// written into: only the log that the note names tells it from the live store. The log there, which a later sync's
// reader left, came after the note, and its frames over the backup's pages would leave the store malformed for good.
test("a backup of the store's folder taken between syncs, put back in place beside the log of a later sync, reads as itself", async (t) => {
  const cases = [
    ['cp -a', 'a read'],
    ['tar -x --overwrite', 'a sync while the transcripts are away'],
    ['rsync -a -I --inplace', 'a read'],
  ];
  for (const [how, first] of cases) {
    await t.test(`put back with ${how}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const { saved, held } = await backedUpBetweenSyncs(t, box);
      const folder = path.dirname(box.dbPath);
      const inodes = () => ['zarvick.db', 'zarvick.db.earlier-log'].map((name) => identityOf(path.join(folder, name)));
      const live = inodes();
      PUT_BACK_IN_PLACE[how](saved, folder);
      assert.deepEqual(inodes(), live, 'the store file and the note are written where they are');
      assert.notDeepEqual(
        readOnlyLook(box.dbPath),
        { ...held, check: ['ok'] },
        'sqlite3 reads the backup with the log',
      );
      const synced = await syncedFromScratch(box);
      await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, 'after that call, it holds what it held');
    });
  }
});

/** The words of the note beside `dbPath`. */
const noteWords = (dbPath) => fs.readFileSync(`${dbPath}.earlier-log`, 'utf8').trim().split(/\s+/);

/**
 * Each leaves beside the store's file a log that holds a sync of 32 sessions, which a killed reader outlived, and that
 * the note names without saying that a writer of this module began it.
 */
const NAMED_NOT_BEGUN = {
  // The folder is put back with its log, all of them new files: the first call judges the log, which fits the file.
  'a folder put back by rsync -a -I --delete, its log found fitting its file': async (box) => {
    const folder = path.dirname(box.dbPath);
    const saved = `${folder}-backup`;
    execFileSync('cp', ['-a', folder, saved]);
    rsyncFolder(saved, folder, { remove: true, ignoreTimes: true });
    assert.deepEqual(await readThere(box), { sessions: 32 });
    assert.equal(noteWords(box.dbPath).at(-1), 'found', 'the read found the log fitting its file');
  },
  // As an earlier build wrote it, in place: the same words without the last.
  'the note of an earlier build, which names no origin': async (box) => {
    const words = noteWords(box.dbPath);
    assert.equal(words.at(-1), 'begun');
    fs.writeFileSync(`${box.dbPath}.earlier-log`, `${words.slice(0, -1).join(' ')}\n`);
  },
};

// A log that a writer of this module has put frames in, beside the file that the note names, holds what was written to
// that file, however the note came to name it. An older backup that `.backup` wrote, renamed over the path once readers
// that outlived those syncs kept the log, fits that log as its later state: it reads as itself all the same, and the
// log goes. The calls before it are those of other processes, as of a scheduled job, so that this one holds no
// connection to the file replaced.
for (const [named, nameIt] of Object.entries(NAMED_NOT_BEGUN)) {
  test(
    `an older .backup renamed over the store beside ${named}, after syncs that readers outlived, reads as itself`,
    LOCK_TIMEOUT_BOUND,
    async (t) => {
      const box = sandbox(t);
      const { older, held } = await olderBackupThenOutlivedSyncs(t, box, [32, 40, 48], async (sessions) => {
        if (sessions === 32) await nameIt(box);
      });
      assert.ok(committedFrames(box.dbPath) > 0, 'the log holds the syncs');
      assert.equal(storedCounts(box.dbPath).sessions, 48);
      await readsAsItselfRenamedIn(box, older, held);
    },
  );
}

/**
 * Syncs 24 sessions in another process, takes a `.backup` of the store, then syncs each count of `sessions` there while
 * a sqlite3 reader outlives the sync, and runs `after` with that count. Answers the backup and what it holds.
 */
async function olderBackupThenOutlivedSyncs(t, box, sessions, after = () => {}) {
  writeTranscripts(box, 24);
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
  const older = box.path('older.db');
  execFileSync('sqlite3', [box.dbPath, `.backup ${older}`]);
  const held = storedCounts(older);
  for (const count of sessions) {
    const reader = connectedWriter(t, box.dbPath);
    await reader.run('BEGIN; SELECT count(*) FROM sessions;');
    writeTranscripts(box, count);
    assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
    await reader.kill();
    await after(count);
  }
  return { older, held };
}

/** Renames `older` over the store: a read of another process and one here answer what it holds, and a sync goes on. */
async function readsAsItselfRenamedIn(box, older, held) {
  fs.renameSync(older, box.dbPath);
  assert.deepEqual(await readThere(box), { sessions: held.sessions }, 'a read of another process');
  assert.equal((await zarvick.listSessionCatalog({ limit: 1000 })).length, held.sessions);
  assert.deepEqual(storedCounts(box.dbPath), held);
  assert.deepEqual(integrity(box.dbPath), ['ok']);
  assert.equal((await zarvick.sync()).completed, true);
  assert.deepEqual(storedCounts(box.dbPath), await syncedFromScratch(box));
}

/**
 * Each leaves the log beside the store's file, which holds syncs that killed readers outlived, found fitting that file
 * by a read of another process, where nothing told whose it was: the note names the pair as found.
 */
const FOUND_BY_A_READ = {
  'the note removed': (box) => fs.rmSync(`${box.dbPath}.earlier-log`),
  'the folder put back by rsync -a -I --delete': (box) => {
    const folder = path.dirname(box.dbPath);
    execFileSync('cp', ['-a', folder, `${folder}-backup`]);
    rsyncFolder(`${folder}-backup`, folder, { remove: true, ignoreTimes: true });
  },
  'the folder copied, its first call a read': (box) => {
    const folder = path.dirname(box.dbPath);
    fs.renameSync(folder, `${folder}-copied`);
    execFileSync('cp', ['-a', `${folder}-copied`, folder]);
  },
};

// A log found fitting its file where nothing told whose it was is that file's own, though no writer has met it since:
// an older backup that `.backup` wrote, renamed over the path with only reads between, fits that log as its later state,
// and reads as itself all the same. The calls before the rename are those of other processes, as of a scheduled job.
for (const [found, findIt] of Object.entries(FOUND_BY_A_READ)) {
  test(
    `an older .backup renamed over the store beside a log that only reads have met since ${found}, reads as itself`,
    LOCK_TIMEOUT_BOUND,
    async (t) => {
      const box = sandbox(t);
      const { older, held } = await olderBackupThenOutlivedSyncs(t, box, [32, 40]);
      findIt(box);
      assert.deepEqual(await readThere(box), { sessions: 40 });
      assert.deepEqual(noteWords(box.dbPath).slice(-2), ['pair', 'found'], 'the read found the pair fitting');
      assert.deepEqual(await readThere(box), { sessions: 40 }, 'a second read');
      assert.ok(committedFrames(box.dbPath) > 0, 'the log holds the syncs');
      await readsAsItselfRenamedIn(box, older, held);
    },
  );
}

/**
 * Each syncs 48 sessions, more than the backup holds, and leaves the live log holding a sync that the store's file
 * lacks, given the sqlite3 reader that outlived the sync which the backup's log holds.
 */
const LIVE_LOG = {
  // The store's last connection removes the log, and a later sync begins another, which a killed reader leaves holding.
  'begun since the backup': async (t, box, reader) => {
    await reader.kill();
    writeTranscripts(box, 48, 6);
    assert.equal((await zarvick.sync()).completed, true);
    assert.equal(fs.existsSync(`${box.dbPath}-wal`), false, "the store's last connection removed its log");
    await liveLogHoldsSync(t, box);
  },
  // The reader holds the store open across the backup and a later sync, and is killed: the log is never removed, and
  // no frame of it reaches the file, which stays the backup's byte for byte.
  'kept from before the backup': async (t, box, reader, saved) => {
    const log = identityOf(`${box.dbPath}-wal`);
    writeTranscripts(box, 48, 6);
    assert.equal((await zarvick.sync()).completed, true);
    await reader.kill();
    assert.equal(identityOf(`${box.dbPath}-wal`), log, 'the log is the one from before the backup');
    const file = fs.readFileSync(box.dbPath);
    assert.ok(file.equals(fs.readFileSync(path.join(saved, 'zarvick.db'))), "the store's file is the backup's");
  },
};

/**
 * Syncs 24 sessions, then 40 while a sqlite3 reader outlives the sync, takes a backup of the store's folder with
 * `cp -a` while the log holds that sync, and leaves the live log as `liveLog` says. Answers the backup's folder and what
 * it holds, read with its log (`whole`, from a copy, beside which the sqlite3 command may build an index) and its file
 * alone.
 */
async function backedUpWithItsLog(t, box, liveLog) {
  writeTranscripts(box, 24);
  assert.equal((await zarvick.sync()).completed, true);
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, 40);
  assert.equal((await zarvick.sync()).completed, true);
  assert.ok(committedFrames(box.dbPath) > 0, 'the log holds the sync that the reader outlived');
  const folder = path.dirname(box.dbPath);
  const saved = `${folder}-backup`;
  execFileSync('cp', ['-a', folder, saved]);
  const look = `${folder}-look`;
  execFileSync('cp', ['-a', saved, look]);
  const whole = storedCounts(path.join(look, 'zarvick.db'));
  const alone = storedCounts(`file:${path.join(saved, 'zarvick.db')}?immutable=1`);
  assert.deepEqual([alone.sessions, whole.sessions], [24, 40], 'the backup holds its last sync only in its log');
  await LIVE_LOG[liveLog](t, box, reader, saved);
  return { saved, whole };
}

/** A file's size and digest, or false where it is not there. */
const bytesOf = (file) =>
  fs.existsSync(file) && {
    bytes: fs.statSync(file).size,
    digest: createHash('sha256').update(fs.readFileSync(file)).digest('hex'),
  };

/** A catalog read in another process, as a host or a scheduled job makes it: `{ sessions }`, or `{ error }`. */
async function readThere(box) {
  const body = `console.log(JSON.stringify(await zarvick.listSessionCatalog({ limit: 1000 }).then(
    ({ length }) => ({ sessions: length }),
    ({ message }) => ({ error: message }),
  )));`;
  const { stdout, stderr } = await box.spawn(body).done;
  assert.match(stdout, /^\{.*\}\n$/, stderr);
  return JSON.parse(stdout);
}

/** Whether the read between the two renames answered as it must, given the backup's counts read whole. */
const READ_BETWEEN = {
  // Neither the note nor the file tells that the log is the store's: it stays for the file that comes after it.
  'fails by name': ({ error }, box) =>
    typeof error === 'string' &&
    error.startsWith('TOVANIHISTORY_NATIVE::DATABASE_OPEN_FAILED::') &&
    error.endsWith(
      `the log beside ${box.dbPath} does not fit it, and nothing tells that it is the store's own: both are left as they are; put back the store file that was copied with that log, or remove the log to read ${box.dbPath} alone`,
    ),
  // The file at the path is the backup's, byte for byte: with its log, it is the backup whole.
  'answers the backup whole': (answered, box, whole) =>
    JSON.stringify(answered) === JSON.stringify({ sessions: whole.sessions }),
};

// A backup put back with `mv`, the log first, and a read of another process between the two renames: the read finds,
// beside the file that the note names, a log that the note does not name and that no reader at the path has counted.
// Judged by the file that it finds, that log would go, or be named as that file's own and then go as the log of the
// file that the backup's replaces; the backup's file would stay alone, without what its log committed, for good.
test('a backup put back with mv, its log first, keeps that log through a read of another process before its file comes, and reads whole', async (t) => {
  const cases = [
    ['begun since the backup', 'fails by name', true, 'a read'],
    ['begun since the backup', 'fails by name', false, 'a sync while the transcripts are away'],
    ['kept from before the backup', 'answers the backup whole', true, 'a sync while the transcripts are away'],
    ['kept from before the backup', 'answers the backup whole', false, 'a read'],
  ];
  for (const [liveLog, between, withNote, first] of cases) {
    const note = withNote ? 'and then its note' : 'the note left as it is';
    const name = `the live log ${liveLog}, the read between ${between}, the file put back ${note}, its first call ${first}`;
    await t.test(name, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const { saved, whole } = await backedUpWithItsLog(t, box, liveLog);
      const moveBack = (suffix) =>
        execFileSync('mv', [path.join(saved, `zarvick.db${suffix}`), `${box.dbPath}${suffix}`]);
      const log = `${box.dbPath}-wal`;
      moveBack('-wal');
      const brought = bytesOf(log);

      const answered = await readThere(box);
      assert.deepEqual(
        bytesOf(log),
        brought,
        `the log is as mv left it, after the read answered ${JSON.stringify(answered)}`,
      );
      assert.ok(READ_BETWEEN[between](answered, box, whole), `the read between answered ${JSON.stringify(answered)}`);

      moveBack('');
      if (withNote) moveBack('.earlier-log');
      const synced = await syncedFromScratch(box);
      const calls = {
        ...HERE,
        read: async (options) => {
          const answer = await HERE.read(options);
          assert.equal(answer.length, whole.sessions, 'the first call answers the backup whole');
          return answer;
        },
      };
      await holdsAfterFirstCall(box, box.dbPath, first, { held: whole, synced }, 'it holds the backup whole', calls);
    });
  }
});

// A log that came beside the store's file after the note had named another log as that file's own, as a backup's log
// put back before its file with a read between, waits for the file that comes next, and reads whole with it: beside a
// live log that a read found fitting where nothing told whose it was, too. An earlier build wrote one word for both
// ways that a log is found fitting, and its note is read as it read it, as a log that waits.
test("a backup put back with mv, its log first, waits for its file beside a live log found by a read, and beside an earlier build's note", async (t) => {
  const cases = [
    [true, false],
    [true, true],
    [false, true],
  ];
  for (const [livePaired, earlierWord] of cases) {
    const live = livePaired ? 'found by a read where nothing told whose it was' : 'begun by a sync';
    const between = earlierWord ? 'written as an earlier build writes it' : 'as the read between wrote it';
    await t.test(`the live log ${live}, the note ${between}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const { saved, whole } = await backedUpWithItsLog(t, box, 'kept from before the backup');
      const note = `${box.dbPath}.earlier-log`;
      if (livePaired) {
        fs.rmSync(note);
        assert.deepEqual(await readThere(box), { sessions: 48 });
        assert.deepEqual(noteWords(box.dbPath).slice(-2), ['pair', 'found']);
      }
      const moveBack = (suffix) =>
        execFileSync('mv', [path.join(saved, `zarvick.db${suffix}`), `${box.dbPath}${suffix}`]);
      moveBack('-wal');
      assert.deepEqual(await readThere(box), { sessions: whole.sessions }, 'the read between');
      const words = noteWords(box.dbPath);
      assert.equal(words.at(-1), 'after', 'the log came after the note');
      if (earlierWord) fs.writeFileSync(note, `${[...words.slice(0, -1), 'found'].join(' ')}\n`);

      moveBack('');
      assert.deepEqual(await readThere(box), { sessions: whole.sessions }, 'the file came');
      assert.deepEqual(
        noteWords(box.dbPath).slice(-2),
        ['pair', 'found'],
        'the file and the log that waited for it are the pair',
      );
      const synced = await syncedFromScratch(box);
      await holdsAfterFirstCall(box, box.dbPath, 'a read', { held: whole, synced }, 'it holds the backup whole');
    });
  }
});

/**
 * Each leaves beside the live store a note that tells nothing of the live log, with no call since: the wal-index at the
 * path still counts the live log's frames.
 */
const TELLS_NOTHING = {
  'the note removed': (box) => fs.rmSync(`${box.dbPath}.earlier-log`),
  'the note emptied': (box) => fs.writeFileSync(`${box.dbPath}.earlier-log`, ''),
  "the folder copied, so that its note is a copy's": (box) => {
    const folder = path.dirname(box.dbPath);
    fs.renameSync(folder, `${folder}-copied`);
    execFileSync('cp', ['-a', `${folder}-copied`, folder]);
  },
};

// Where the note tells nothing, the index at the path still does: a log that takes the place of the log it counts came
// after it, as a backup's log put back before its file, and waits for the file that comes next, though it fits the
// live file as well. Taken for the live file's own, it would go as another file's once the backup's file came, and the
// backup would stay without what its log committed.
for (const [nothing, makeIt] of Object.entries(TELLS_NOTHING)) {
  test(
    `a backup put back with mv, its log first, waits for its file where ${nothing}, beside an index of the log it replaced`,
    LOCK_TIMEOUT_BOUND,
    async (t) => {
      const box = sandbox(t);
      const { saved, whole } = await backedUpWithItsLog(t, box, 'kept from before the backup');
      makeIt(box);
      const moveBack = (suffix) =>
        execFileSync('mv', [path.join(saved, `zarvick.db${suffix}`), `${box.dbPath}${suffix}`]);
      moveBack('-wal');
      assert.deepEqual(await readThere(box), { sessions: whole.sessions }, 'the read between');
      assert.equal(noteWords(box.dbPath).at(-1), 'after', 'the log came after the index');

      moveBack('');
      assert.deepEqual(await readThere(box), { sessions: whole.sessions }, 'the file came');
      assert.deepEqual(noteWords(box.dbPath).slice(-2), ['pair', 'found'], 'the file and its log are the pair');
      assert.deepEqual(storedCounts(box.dbPath), whole, 'the backup is whole');
      const synced = await syncedFromScratch(box);
      await holdsAfterFirstCall(box, box.dbPath, 'a read', { held: whole, synced }, 'it holds the backup whole');
    },
  );
}

// A pair put back by mv, the file first and then its log with nothing between, came after the note, which names the
// live file: the index at the path counts the live log, but the pair as found is the file's own. An older `.backup`
// renamed over it after only reads, which fits that log as its later state, reads as itself.
test(
  'a pair put back with mv, the file first, read only, then an older .backup renamed over it, reads as itself',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    const folder = path.dirname(box.dbPath);
    const saved = `${folder}-backup`;
    const { older, held } = await olderBackupThenOutlivedSyncs(t, box, [32, 40], (sessions) => {
      if (sessions === 32) execFileSync('cp', ['-a', folder, saved]);
    });
    assert.equal(storedCounts(box.dbPath).sessions, 40);
    for (const suffix of ['', '-wal']) {
      execFileSync('mv', [path.join(saved, `zarvick.db${suffix}`), `${box.dbPath}${suffix}`]);
    }
    assert.deepEqual(await readThere(box), { sessions: 32 }, 'the pair put back');
    assert.deepEqual(noteWords(box.dbPath).slice(-2), ['pair', 'found'], 'the read found the pair fitting');
    assert.deepEqual(await readThere(box), { sessions: 32 }, 'a second read');
    assert.ok(committedFrames(box.dbPath) > 0, "the log holds the pair's last sync");
    await readsAsItselfRenamedIn(box, older, held);
  },
);

/**
 * Renames the backup's store file in `saved`, which needs its own log, over the store: every call fails by name and
 * changes nothing, until its own log is put back beside it, as the message says, and it reads as the backup.
 */
async function failsByNameUntilItsLogComes(box, saved, held) {
  fs.renameSync(path.join(saved, 'zarvick.db'), box.dbPath);
  await failsByNameChangingNothing(
    box,
    `${box.dbPath} is not whole without its own log, and the log beside it holds what was written to another file: both are left as they are; put back the log that was copied with ${box.dbPath}, or a whole backup of the store`,
  );
  fs.renameSync(path.join(saved, 'zarvick.db-wal'), `${box.dbPath}-wal`);
  const synced = await syncedFromScratch(box);
  await holdsAfterFirstCall(box, box.dbPath, 'a read', { held, synced }, 'with its own log, it holds what it held');
}

// A store file put back without its log, beside the log of the file it replaced: the note says that log is another
// file's, but the file cannot do without its own. Removing the log would leave it malformed for good.
test(
  'a store file put back without the log it needs, beside the log of another file, fails by name and is left as it is',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    const { saved, held } = await backedUpThenSynced(t, box, 'not whole without its log');
    // The store's log holds a sync again, as its note says, when the file is put back over it.
    await liveLogHoldsSync(t, box);
    await failsByNameUntilItsLogComes(box, saved, held);
  },
);

// A log that a read found fitting its file, where nothing told whose it was, goes as another file's only where the file
// renamed in is whole without it: a backup's file that needs its own log fails by name instead, and is left as it is.
test(
  'a store file put back without the log it needs, beside a log that only a read found fitting, fails by name and is left as it is',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    const { saved, held } = await backedUpThenSynced(t, box, 'not whole without its log');
    await liveLogHoldsSync(t, box);
    fs.rmSync(`${box.dbPath}.earlier-log`);
    const live = storedCounts(box.dbPath);
    assert.deepEqual(await readThere(box), { sessions: live.sessions });
    assert.deepEqual(noteWords(box.dbPath).slice(-2), ['pair', 'found']);

    await failsByNameUntilItsLogComes(box, saved, held);
  },
);

/** The command and arguments that run `command` as the user `uid`, in no group but its own. */
const asUser = (uid, command, args) => [
  'setpriv',
  [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', command, ...args],
];

/** A user that owns nothing here, where this process can run the module as that user: as root, with `setpriv`. */
const OTHER_USER = (() => {
  const nobody = 65534;
  if (process.getuid() !== 0) return null;
  try {
    const load = `require(${JSON.stringify(modulePath)})`;
    execFileSync(...asUser(nobody, process.execPath, ['-e', load]), { stdio: 'ignore' });
    return nobody;
  } catch {
    return null;
  }
})();

/**
 * The module's calls as the user `uid` (else this process's) makes them, each in a process of its own: each answers
 * what the call answered, and rejects with what it printed where the call failed, or with `signal` set where the call
 * outlasted `timeout` milliseconds (when not 0) and was killed.
 */
function callsAs(box, uid = null, { timeout = 0 } = {}) {
  const call = async (name, options = {}) => {
    const script = `require(${JSON.stringify(modulePath)}).${name}(${JSON.stringify(options)}).then(
      (answer) => console.log(JSON.stringify(answer)),
      ({ message }) => { console.error(message); process.exitCode = 1; });`;
    const env = { ...process.env, HOME: box.home };
    const command = uid === null ? [process.execPath, ['-e', script]] : asUser(uid, process.execPath, ['-e', script]);
    const { stdout } = await promisify(execFile)(...command, { env, timeout, killSignal: 'SIGKILL' });
    return JSON.parse(stdout);
  };
  return { sync: (options) => call('sync', options), read: (options) => call('listSessionCatalog', options) };
}

/**
 * Who makes the calls of a scenario: the syncs that lead up to it and the commands that take a backup (`owner`, `run`),
 * and the calls of the module after it (`caller`). Another user's home is that user's; the sqlite3 reader that outlives
 * a sync is root's, whose SQLite gives the log it makes to the store file's owner.
 */
const WHO = {
  'by this process': () => ({ owner: HERE, caller: HERE, run: execFileSync }),
  'each call in a process of its own': (box) => ({ owner: callsAs(box), caller: callsAs(box), run: execFileSync }),
  ...(OTHER_USER && {
    'by another user, each call in a process of its own': (box) => {
      execFileSync('chown', ['-R', `${OTHER_USER}:${OTHER_USER}`, box.home]);
      const theirs = callsAs(box, OTHER_USER);
      return {
        owner: theirs,
        caller: theirs,
        run: (command, args) => execFileSync(...asUser(OTHER_USER, command, args)),
      };
    },
    'by root, on the store of another user': (box) => {
      const { owner, run } = WHO['by another user, each call in a process of its own'](box);
      return { owner, caller: HERE, run };
    },
  }),
};

/** Each writes a file of the store, whose log is empty, at `file`, as `run` runs commands. */
const WRITTEN_ASIDE = {
  'sqlite3 .backup': (dbPath, file, run) => run('sqlite3', [dbPath, `.backup '${file}'`]),
  'VACUUM INTO': (dbPath, file, run) => run('sqlite3', [dbPath, `VACUUM INTO '${file}'`]),
  "a copy of the store's file": (dbPath, file, run) => run('cp', [dbPath, file]),
};

/**
 * The README's recipe: two syncs, a file of the store written aside as `written` says, a sync that a killed sqlite3
 * reader outlives, which leaves its frames in the log, and a catalog read. Answers the file, in a folder of its own
 * under the store's name, and what the sqlite3 command counts in it.
 */
async function writtenAsideBeforeLiveLog(t, box, written, { owner, caller, run }) {
  const file = box.path('backup/zarvick.db');
  const between = async () => {
    writeTranscripts(box, 20, 5);
    assert.equal((await owner.sync()).completed, true);
    assert.equal(committedFrames(box.dbPath), 0, 'the log is empty as the file is written aside');
    run('mkdir', ['-p', path.dirname(file)]);
    WRITTEN_ASIDE[written](box.dbPath, file, run);
  };
  await outliveSync(t, box, 20, between, owner);
  await caller.read({ limit: 1000 });
  assert.ok(committedFrames(box.dbPath) > 0, 'the log holds the sync that the reader outlived');
  // Without a look at the log that it lacks, which the sqlite3 command would make beside it.
  return { file, held: storedCounts(`file:${file}?immutable=1`) };
}

/**
 * Removes the file at `target` and copies `source` in its place at once, into the inode number that it freed: a file
 * system hands out the lowest number that it has free, so that every free number below it is taken first, by fillers.
 * Answers whether the copy took that number, which another process may have taken in between.
 */
function copyIntoFreedNumber(source, target) {
  const numberOf = (file) => fs.statSync(file).ino;
  const freed = numberOf(target);
  const fillers = [];
  const filler = () => fillers[fillers.push(`${target}.filler-${fillers.length}`) - 1];
  do {
    fs.writeFileSync(filler(), '');
    assert.ok(fillers.length < 100_000, 'the free numbers below the file were taken');
  } while (numberOf(fillers.at(-1)) < freed);
  fs.rmSync(target);
  fs.copyFileSync(source, target);
  // A lower number that another process freed meanwhile goes to a filler too.
  while (numberOf(target) < freed) {
    fs.renameSync(target, filler());
    fs.copyFileSync(source, target);
  }
  for (const name of fillers) fs.rmSync(name);
  return numberOf(target) === freed;
}

/**
 * Each puts the file at `file` in the place of the store at `dbPath`, and leaves the log there as it is. Answers false
 * where the file did not take the number that the case means it to.
 */
const PUT_IN = {
  mv: (file, dbPath) => fs.renameSync(file, dbPath),
  // Where no process holds the store's file any more, as after calls of processes that ended.
  'rm, then cp into the number it freed': (file, dbPath) => copyIntoFreedNumber(file, dbPath),
  'mv, then chmod -R u+rw of the folder': (file, dbPath) => {
    fs.renameSync(file, dbPath);
    execFileSync('chmod', ['-R', 'u+rw', path.dirname(dbPath)]);
  },
  'mv, then chown -R of the folder to its owner': (file, dbPath) => {
    fs.renameSync(file, dbPath);
    const { uid, gid } = fs.statSync(path.dirname(dbPath));
    execFileSync('chown', ['-R', `${uid}:${gid}`, path.dirname(dbPath)]);
  },
  'rsync -a of the file alone': (file, dbPath) => {
    // Written a while before: rsync passes over a file of the store's size and time.
    const before = new Date(Date.now() - 3_600_000);
    fs.utimesSync(file, before, before);
    assert.deepEqual(rsyncFolder(path.dirname(file), path.dirname(dbPath)), [], 'rsync writes the file anew');
  },
};

/**
 * A store at whose path a file written aside as `written` says is put in as `putIn` says, beside the log of a later
 * sync, the calls being made as `who` says; and what the sqlite3 command counted in the file.
 */
async function writtenAsideAndPutIn(t, written, putIn, who) {
  for (let attempt = 1; ; attempt += 1) {
    const box = sandbox(t);
    const calls = WHO[who](box);
    const { file, held } = await writtenAsideBeforeLiveLog(t, box, written, calls);
    if (PUT_IN[putIn](file, box.dbPath) !== false) return { box, calls, held };
    assert.ok(attempt < 3, 'the file took the number that the case means it to');
  }
}

// The log at the path holds a sync of the file that was there, which the note names, with that very log. A file that
// was written aside before that sync and is renamed over the path fits the log page for page where it is a copy or a
// backup, and reads its own rows all the same: the log goes, whoever opened it since and however its times moved
// (SQLite run as root changes its owner to the file's at each open, and so its change time, as chmod and chown do),
// and also where the file took the inode number of the one it replaced, as `cp` after `rm` does where nothing holds
// that one: it was born later.
test('a file of the store written aside and renamed over the path beside the log of a later sync answers its own rows, whatever call comes first', async (t) => {
  const cases = [
    ['sqlite3 .backup', 'mv', 'a read', 'by this process'],
    ['sqlite3 .backup', 'mv', 'a sync while the transcripts are away', 'by this process'],
    ['VACUUM INTO', 'mv', 'a read', 'by this process'],
    ["a copy of the store's file", 'mv', 'a sync while the transcripts are away', 'by this process'],
    ['sqlite3 .backup', 'mv, then chmod -R u+rw of the folder', 'a read', 'by this process'],
    ["a copy of the store's file", 'mv, then chown -R of the folder to its owner', 'a read', 'by this process'],
    ['sqlite3 .backup', 'rsync -a of the file alone', 'a read', 'by this process'],
    ['sqlite3 .backup', 'rm, then cp into the number it freed', 'a read', 'each call in a process of its own'],
    [
      'VACUUM INTO',
      'rm, then cp into the number it freed',
      'a sync while the transcripts are away',
      'each call in a process of its own',
    ],
    ['sqlite3 .backup', 'mv', 'a read', 'by another user, each call in a process of its own'],
    ['sqlite3 .backup', 'mv', 'a sync while the transcripts are away', 'by root, on the store of another user'],
  ].filter(([, , , who]) => WHO[who]);
  for (const [written, putIn, first, who] of cases) {
    await t.test(`${written}, put in with ${putIn}, its first call ${first}, ${who}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const { box, calls, held } = await writtenAsideAndPutIn(t, written, putIn, who);
      const synced = await syncedFromScratch(box);
      const message = 'after that call, the store holds what the file held';
      await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, message, calls.caller);
    });
  }
});

/** Each writes over the note what a note that cannot be read as one holds, given what it held. */
const UNREADABLE_NOTE = {
  empty: () => '',
  'of only spaces': (text) => ' '.repeat(text.length),
  'of other bytes': () => Buffer.from([0, 0xff, 0x0a, 0x7f, 0x41, 0x0a]),
  'cut short after its second word': (text) => text.split(' ').slice(0, 2).join(' '),
};

// A note that reads as no note, cut short or written by another program, tells nothing of the log beside it: what the
// file and the log hold decides, as where the note is another file. A file renamed over the path answers its own rows.
test('beside a note that cannot be read as one, a file renamed over the path beside the log of a sync answers its own rows', async (t) => {
  const cases = [
    ['empty', 'another store, of 12 sessions', 'a read'],
    ['of only spaces', 'another store, of 12 sessions', 'a sync while the transcripts are away'],
    ['of other bytes', 'a backup one small sync older', 'a read'],
    ['cut short after its second word', 'another store, of 12 sessions', 'a read'],
  ];
  for (const [note, renamedIn, first] of cases) {
    await t.test(`a note ${note}, ${renamedIn} renamed in, its first call ${first}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const file = box.path('renamed-in.db');
      await RENAMED_IN[renamedIn](t, box, file);
      assert.ok(committedFrames(box.dbPath) > 0, 'the log holds committed transactions of the earlier file');
      const held = storedCounts(file);
      const notePath = `${box.dbPath}.earlier-log`;
      fs.writeFileSync(notePath, UNREADABLE_NOTE[note](fs.readFileSync(notePath, 'utf8')));
      fs.renameSync(file, box.dbPath);
      const synced = await syncedFromScratch(box);
      const message = "after that call, the store holds the renamed-in file's rows";
      await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, message);
    });
  }
});

/** Keeps the log at the path holding a sync that a killed sqlite3 reader outlived, as the note says. */
async function liveLogHoldsSync(t, box) {
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, 20, 12);
  assert.equal((await zarvick.sync()).completed, true);
  await reader.kill();
  assert.ok(committedFrames(box.dbPath) > 0, "the log holds the store's committed transactions");
}

const STORE_AND_LOG = ['zarvick.db', 'zarvick.db-wal'];

/**
 * Each puts the backup's store file and its log back as new files beside the store's note, the store's log there.
 * Answers false where the files did not take the numbers that the case means them to.
 */
const PUT_BACK_ANEW = {
  'rm of both, then cp of both': (saved, folder) => {
    for (const name of STORE_AND_LOG) fs.rmSync(path.join(folder, name));
    execFileSync('cp', [...STORE_AND_LOG.map((name) => path.join(saved, name)), folder]);
  },
  'cp --remove-destination': (saved, folder) =>
    execFileSync('cp', ['--remove-destination', ...STORE_AND_LOG.map((name) => path.join(saved, name)), folder]),
  'copies made aside and renamed in at once, the log first': (saved, folder) => {
    const aside = (name) => path.join(folder, `.${name}.copy`);
    for (const name of STORE_AND_LOG) fs.copyFileSync(path.join(saved, name), aside(name));
    for (const name of STORE_AND_LOG.toReversed()) fs.renameSync(aside(name), path.join(folder, name));
  },
  'tar -xf of the two over them': (saved, folder) => {
    execFileSync('tar', ['-cf', `${saved}.tar`, '-C', saved, ...STORE_AND_LOG]);
    execFileSync('tar', ['-xf', `${saved}.tar`, '-C', folder]);
  },
  // The number of the log that the note names then names another log, of another generation.
  'the file copied aside and renamed in, the log removed and copied at once into the number it freed': (
    saved,
    folder,
  ) => {
    const [file, log] = STORE_AND_LOG.map((name) => path.join(folder, name));
    fs.copyFileSync(path.join(saved, 'zarvick.db'), `${file}.copy`);
    const reused = copyIntoFreedNumber(path.join(saved, 'zarvick.db-wal'), log);
    fs.renameSync(`${file}.copy`, file);
    return reused;
  },
};

/**
 * A store whose backup of the kind `backup`, taken with rsync, is put back as `how` says beside the note and a log of
 * the store that holds a sync; and what the sqlite3 command counted in the backup.
 */
async function putBackAnew(t, backup, how) {
  for (let attempt = 1; ; attempt += 1) {
    const box = sandbox(t);
    const { saved, held } = await backedUpThenSynced(t, box, backup);
    await liveLogHoldsSync(t, box);
    const folder = path.dirname(box.dbPath);
    const numbers = () => STORE_AND_LOG.map((name) => fs.statSync(path.join(folder, name)).ino);
    const live = numbers();
    if (PUT_BACK_ANEW[how](saved, folder) !== false) {
      t.diagnostic(
        `the store's file and log had the inodes ${live.join(' and ')}; the backup's took ${numbers().join(' and ')}`,
      );
      return { box, held };
    }
    assert.ok(attempt < 3, 'the files took the numbers that the case means them to');
  }
}

// A store file and its own log, taken with the folder while the log held committed transactions, put back as new
// files: the note stays, and names the store's file and its log, neither of which is there any more, whatever numbers
// the new files took. The backup reads as itself, also where its file is not whole without its log.
test("a backup's store file and its own log, put back as new files beside the store's note, keep every committed row", async (t) => {
  const cases = [
    ['whole without its log', 'rm of both, then cp of both', 'a sync while the transcripts are away'],
    ['whole without its log', 'cp --remove-destination', 'a read'],
    ['whole without its log', 'copies made aside and renamed in at once, the log first', 'a read'],
    ['whole without its log', 'tar -xf of the two over them', 'a read'],
    [
      'whole without its log',
      'the file copied aside and renamed in, the log removed and copied at once into the number it freed',
      'a sync while the transcripts are away',
    ],
    ['not whole without its log', 'rm of both, then cp of both', 'a read'],
    [
      'not whole without its log',
      'copies made aside and renamed in at once, the log first',
      'a sync while the transcripts are away',
    ],
    [
      'not whole without its log',
      'the file copied aside and renamed in, the log removed and copied at once into the number it freed',
      'a read',
    ],
  ];
  for (const [backup, how, first] of cases) {
    await t.test(`a backup ${backup}, put back with ${how}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const { box, held } = await putBackAnew(t, backup, how);
      const synced = await syncedFromScratch(box);
      await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, 'after that call, it holds what it held');
    });
  }
});

// A host that holds the store as its files are put back keeps the wal-index of the log that the backup's replaced, and
// rsync passes over the index while its size and time are as the backup's (an index written through shared memory
// keeps its time). Another process would read the backup's log by that index, and a writer would start the log over.
// So every call of another process fails by name, and changes no file, until the host lets go; then the path reads the
// backup whole, in the host's own next call too.
test('a backup put back under a host that holds the store is read whole once the host lets go, and never by the index of the log it replaced', async (t) => {
  for (const backup of Object.keys(BACKUP)) {
    await t.test(`the backup ${backup}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const { saved, held } = await backedUpThenSynced(t, box, backup);
      const next = await hostHoldingTheStore(t, box);
      const folder = path.dirname(box.dbPath);
      const { atime, mtime } = fs.statSync(path.join(saved, 'zarvick.db-shm'));
      fs.utimesSync(`${box.dbPath}-shm`, atime, mtime);
      assert.ok(rsyncFolder(saved, folder, { remove: true }).includes('zarvick.db-shm'), 'the index stays');
      await failsByNameChangingNothing(
        box,
        `another process keeps the wal-index beside ${box.dbPath} open, which does not count what the log there commits: the store's files were put back under it, or another program's writer was cut off at its commit; the store is read once that process has closed it`,
      );

      assert.equal(await next(), held.sessions, "the host's own next call reads the backup");
      const synced = await syncedFromScratch(box);
      await holdsAfterFirstCall(box, box.dbPath, 'a read', { held, synced }, 'once the host has let go');
    });
  }
});

/**
 * Writes a few transcripts, has `sync` store them, and puts what `make` makes in the place of the note. Answers the note,
 * what the store holds, and the names of its files but the log and the shared memory, which SQLite makes and removes as
 * connections come and go, with a look at them again.
 */
async function noteReplaced(box, make, sync) {
  writeTranscripts(box, 3);
  await sync();
  const note = `${box.dbPath}.earlier-log`;
  fs.rmSync(note);
  make(note);
  const folder = path.dirname(box.dbPath);
  const files = () => fs.readdirSync(folder).filter((name) => !/-(wal|shm)$/.test(name));
  return { note, stored: storedCounts(box.dbPath), files, present: files() };
}

// Where the note belongs, a thing that no note can be: a writer can neither make it name its file nor remove it, and
// fails by its name rather than write frames that the next opener could not place. Nor can a read tell whose the log
// is, and it fails by the same name.
for (const [thing, make, isIt] of [
  ['a directory', (note) => fs.mkdirSync(note), (status) => status.isDirectory()],
  ['a FIFO', (note) => execFileSync('mkfifo', [note]), (status) => status.isFIFO()],
]) {
  test(
    `with ${thing} in the place of the note, a read and a sync fail naming it, and nothing goes`,
    LOCK_TIMEOUT_BOUND,
    async (t) => {
      const box = sandbox(t);
      // In another process, so that the calls here are this process's first on the store.
      const { note, stored, files, present } = await noteReplaced(box, make, async () =>
        assert.equal((await box.spawn('await zarvick.sync();').done).code, 0),
      );

      const namesNote = (code) => (outcome) =>
        outcome.startsWith(`TOVANIHISTORY_NATIVE::${code}::`) && outcome.split(note).length === 2;
      await assert.rejects(zarvick.listSessionCatalog({ limit: 100 }), ({ message }) =>
        namesNote('DATABASE_OPEN_FAILED')(message),
      );
      const syncHere = await zarvick.sync().then(
        () => 'stored',
        ({ message }) => message,
      );
      assert.ok(namesNote('SYNC_FAILED')(syncHere), syncHere);
      const syncThere = (await box.spawn(SYNC_THERE).done).stdout.trim();
      assert.ok(namesNote('SYNC_FAILED')(syncThere), `in another process: ${syncThere}`);

      assert.deepEqual(storedCounts(box.dbPath), stored);
      assert.deepEqual(files(), present);
      assert.ok(isIt(fs.statSync(note)), `${thing} is still there`);
    },
  );
}

// A note that is a link leads to another file, here the note of another store: written through, that note would come
// to name this store, and the link would stay. A writer replaces the link with a note of its own.
test('a note that is a symbolic link is replaced by a note of the store, and the file it leads to is left as it was', async (t) => {
  const box = sandbox(t);
  writeTranscripts(box, 3);
  const other = box.path('other/zarvick.db');
  for (const dbPath of [box.dbPath, other]) assert.equal((await zarvick.sync({ dbPath })).completed, true);
  const [note, theirs] = [`${box.dbPath}.earlier-log`, `${other}.earlier-log`];
  const before = fs.readFileSync(theirs);
  fs.rmSync(note);
  fs.symlinkSync(theirs, note);

  writeTranscripts(box, 3, 6);
  assert.equal((await zarvick.sync()).completed, true);
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
  assert.ok(fs.readFileSync(theirs).equals(before), "the other store's note is as it was");
  assert.ok(fs.lstatSync(note).isFile(), 'the note is a file of its own');
  assert.equal(namedByNote(box.dbPath).file, identityOf(box.dbPath));
  assert.deepEqual(integrity(box.dbPath), ['ok']);
  assert.equal((await zarvick.listSessionCatalog({ dbPath: other, limit: 100 })).length, 3);
});

/** Each takes the note from beside the store, and answers the file that it leaves in its place leading to, if any. */
const NO_NOTE = {
  removed: (box, note) => {
    fs.rmSync(note);
    return null;
  },
  // As where the folder that a link of the note led to was moved away.
  'a symbolic link to a missing file': (box, note) => {
    const gone = box.path('moved-away/zarvick.db.earlier-log');
    fs.rmSync(note);
    fs.symlinkSync(gone, note);
    return gone;
  },
};

// Where no note is, nothing tells whose the log beside the file is, as where the note cannot be read as one: what the
// file and the log hold decides, and the note is then written, a file of its own. Another store's backup renamed over
// the path beside the log of a sync answers its own rows.
test("with no note, or a note that is a link leading nowhere, another store's backup renamed over the path beside the log of a sync answers its own rows", async (t) => {
  const cases = Object.keys(NO_NOTE).flatMap((note) => Object.keys(FIRST_CALL).map((first) => [note, first]));
  for (const [note, first] of cases) {
    await t.test(`the note ${note}, its first call ${first}`, LOCK_TIMEOUT_BOUND, async (t) => {
      const box = sandbox(t);
      const other = box.path('other/zarvick.db');
      writeTranscripts(box, 12);
      assert.equal((await zarvick.sync({ dbPath: other })).completed, true);
      const file = box.path('renamed-in.db');
      execFileSync('sqlite3', [other, `.backup '${file}'`]);
      // Without a look at the log that it lacks, which the sqlite3 command would make beside it.
      const held = storedCounts(`file:${file}?immutable=1`);
      writeTranscripts(box, 20);
      assert.equal((await zarvick.sync()).completed, true);
      await liveLogHoldsSync(t, box);
      const notePath = `${box.dbPath}.earlier-log`;
      const ledTo = NO_NOTE[note](box, notePath);
      fs.renameSync(file, box.dbPath);
      const synced = await syncedFromScratch(box);
      const message = "after that call, the store holds the renamed-in file's rows";
      await holdsAfterFirstCall(box, box.dbPath, first, { held, synced }, message);
      assert.ok(fs.lstatSync(notePath).isFile(), 'the note is a file of its own');
      assert.equal(namedByNote(box.dbPath).file, identityOf(box.dbPath));
      if (ledTo) assert.equal(fs.existsSync(ledTo), false, 'nothing is made where the link led');
    });
  }
});

// A note with a second name, as a hard link gives it, is the file of that name too: written over where it is, it would
// write that file. A writer that names a new log replaces such a note, as it does a symbolic link.
test('a note that is a hard link is replaced by a note of the store, and the file of its other name keeps its bytes', async (t) => {
  const box = sandbox(t);
  writeTranscripts(box, 3);
  // In processes of their own, whose connections close as they end: the last to close removes the log, and the next
  // writer makes it anew and names it in the note.
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
  const note = `${box.dbPath}.earlier-log`;
  const elsewhere = box.path('elsewhere/note');
  fs.mkdirSync(path.dirname(elsewhere));
  fs.linkSync(note, elsewhere);
  const before = fs.readFileSync(elsewhere);
  assert.equal(fs.existsSync(`${box.dbPath}-wal`), false, 'the log went with the last connection');

  writeTranscripts(box, 3, 6);
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
  assert.ok(fs.readFileSync(elsewhere).equals(before), 'the file of the other name holds what it held');
  assert.equal(fs.statSync(elsewhere).nlink, 1, 'the file of the other name is alone');
  assert.equal(fs.statSync(note).nlink, 1, 'the note is a file of its own');
  assert.equal(namedByNote(box.dbPath).file, identityOf(box.dbPath));
  const synced = await syncedFromScratch(box);
  assert.deepEqual(storedCounts(box.dbPath), synced);
  assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, 3);
  assert.equal((await zarvick.sync()).completed, true);
  assert.deepEqual(storedCounts(box.dbPath), synced, 'synced again, the store holds each row once');
  assert.deepEqual(integrity(box.dbPath), ['ok']);
});

// The page itself looks at the path, so that it fails by name also when no call on the path has come before it.
for (const [change, replace, left, pageFirst] of [
  ['deleted', () => {}, []],
  ['replaced', (box, file) => fs.copyFileSync(file, box.dbPath), ['next']],
].flatMap((row) => [false, true].map((first) => [...row, first]))) {
  const before = pageFirst ? 'before any call on the path' : 'after a read and a sync';
  test(
    `a store ${change} under an open export snapshot is read and synced at once, and the snapshot's next page fails, ${before}`,
    LOCK_TIMEOUT_BOUND,
    async (t) => {
      const box = await storeWith(t, { history: promptRows('first', 'second') });
      const snapshot = await openExport(t);
      assert.deepEqual(
        snapshot.first.records.map(({ payload }) => payload.prompt),
        ['first'],
      );
      // Another snapshot read to its end, whose last page would be read again.
      const finished = await openExport(t, null, { max_batch_records: 2 });
      const { pages, cursor: lastCursor } = await pagesToEnd(finished, 3);
      assert.equal(pages.at(-1).next_cursor, null);
      const next = await storeNamed(box, 'next');
      for (const suffix of ['', '-wal', '-shm']) fs.rmSync(box.dbPath + suffix, { force: true });
      replace(box, next);

      const nextPage = () => snapshot.page(snapshot.first.next_cursor);
      if (pageFirst) await assert.rejects(nextPage(), closedByName);
      assert.deepEqual(await prompts(), left);
      await zarvick.sync();
      assert.deepEqual(await prompts(), left);
      assert.deepEqual(integrity(box.dbPath), ['ok']);
      await assert.rejects(nextPage(), closedByName);
      // The latest page of either snapshot, read again, is the one it answered before.
      assert.deepEqual(await snapshot.page(snapshot.cursor), snapshot.first);
      assert.deepEqual(await finished.page(lastCursor), pages.at(-1));
    },
  );
}

// A sync that the snapshots outlive leaves its frames in the log at the path, which another process would read with
// the file renamed in for as long as this process holds the earlier file.
test("an export snapshot's next page fails by name once a store is renamed over the path, with no call between, and lets go of the earlier file", async (t) => {
  const box = sandbox(t);
  const sessions = 20;
  const { dbPath, synced, next } = await storesToRename(box, sessions);
  const snapshot = await openExport(t);
  const finished = await openExport(t, null, { max_batch_records: 2 });
  const { pages, cursor: lastCursor } = await pagesToEnd(finished, 3);
  assert.equal(pages.at(-1).next_cursor, null);
  await zarvick.sync();
  assert.ok(fs.statSync(`${dbPath}-wal`).size > 0, 'the log holds the frames of the sync');
  execFileSync('mv', [next, dbPath]);

  await assert.rejects(snapshot.page(snapshot.first.next_cursor), closedByName);
  // Before any call on the path.
  assert.deepEqual(integrity(dbPath), ['ok']);
  assert.deepEqual(sqlite(dbPath, 'SELECT prompt FROM history'), [{ prompt: 'next' }]);
  assert.deepEqual(integrity(synced), ['ok']);
  assert.deepEqual(sqlite(synced, 'SELECT count(*) AS count FROM sessions'), [{ count: sessions }]);
  // Its next page keeps failing; the latest page of either snapshot, read again, is the one it answered before.
  await assert.rejects(snapshot.page(snapshot.first.next_cursor), closedByName);
  assert.deepEqual(await snapshot.page(snapshot.cursor), snapshot.first);
  assert.deepEqual(await finished.page(lastCursor), pages.at(-1));

  assert.deepEqual(await prompts(), ['next']);
  const later = await pagesToEnd(await openExport(t), 3);
  assert.deepEqual(
    later.pages.map(({ records, next_cursor }) => [records.map(({ payload }) => payload.prompt), next_cursor === null]),
    [
      [['next'], false],
      [[], true],
    ],
  );
  await zarvick.sync();
  assert.deepEqual(integrity(dbPath), ['ok']);
  assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, sessions);
});

test('an export snapshot of a store copied over in place ends, or fails by name, and the copy is sound after', async (t) => {
  // The same prompts under lower row ids, on pages laid out alike: the pages that the snapshot has read lead into the
  // copy's, back to rows before those it has answered.
  const rows = (firstId) =>
    Array.from({ length: 300 }, (_, n) => ({ id: firstId + n, prompt: `p${n}`, timestamp_ms: 1 }));
  const box = await storeWith(t, { history: rows(9000) });
  const copy = box.path('copy.db');
  await zarvick.migrateStore(copy);
  sqlite(copy, inserts({ history: rows(1000) }));
  const snapshot = await openExport(t, null, { max_batch_records: 20, max_scan_records: 40 });
  let servedBy = snapshot.first.next_cursor;
  let page = await snapshot.page(servedBy);
  fs.copyFileSync(copy, box.dbPath);

  const ids = [...snapshot.first.records, ...page.records].map(({ payload }) => payload.id);
  // Each page reads at least one row of the two contents. A page that fails does so by name, and again when asked again,
  // while the page before it is still answered again.
  const broken = coded(
    'HISTORY_EXPORT_FAILED',
    "export snapshot broken: its store's rows came out of order, as after a copy written over it in place",
  );
  for (let pages = 2; page?.next_cursor && pages <= 2 * rows(0).length; pages += 1) {
    const [cursor, latest] = [page.next_cursor, page];
    page = await snapshot.page(cursor).catch(() => null);
    if (page) {
      servedBy = cursor;
      ids.push(...page.records.map(({ payload }) => payload.id));
    } else {
      await assert.rejects(snapshot.page(cursor), broken);
      assert.deepEqual(await snapshot.page(servedBy), latest);
    }
  }
  assert.equal(page?.next_cursor ?? null, null, 'the export ends, or fails');
  assert.deepEqual(
    ids.filter((id, index) => index > 0 && id <= ids[index - 1]),
    [],
    'every record follows the one before',
  );

  const later = await openExport(t, null, { max_batch_records: 1000, max_scan_records: 1000 });
  assert.deepEqual(
    later.first.records.map(({ payload }) => payload.id),
    rows(1000).map(({ id }) => id),
  );
  await zarvick.sync();
  assert.deepEqual(integrity(box.dbPath), ['ok']);
});

/**
 * Syncs a home, with an export snapshot open across a sync of `sessions` transcripts grown to `turns`, and copies a store
 * holding "next" over the store in place, read while the copy has left the file empty. Answers the snapshot, and how
 * many frames the log held that SQLite deleted then.
 */
async function copiedOverUnderSnapshot(t, box, sessions, turns) {
  writeTranscripts(box, 5);
  await zarvick.sync();
  const next = await storeNamed(box, 'next');
  const snapshot = await openExport(t);
  writeTranscripts(box, sessions, turns);
  assert.equal((await zarvick.sync()).completed, true);
  const deletedFrames = committedFrames(box.dbPath);
  assert.ok(deletedFrames > 0, 'the snapshot kept the frames of the sync in the log');

  execFileSync('truncate', ['-s', '0', box.dbPath]);
  assert.deepEqual(await prompts(), []);
  assert.equal(fs.existsSync(`${box.dbPath}-wal`), false, 'SQLite deleted the log beside the empty file');
  // In another process, which closes what it opened: closing a descriptor of the store here would drop SQLite's locks.
  // The file is empty already, as the copy left it.
  execFileSync('cp', [next, box.dbPath]);
  assert.deepEqual(await prompts(), ['next']);
  return { snapshot, deletedFrames };
}

// Copying over the store in place first empties the file. A read then finds an empty store, and SQLite deletes the log
// beside it, while the export snapshot keeps the index of that log in the shared memory: every reader, in any process,
// would be sent to frames that are gone, and fail "disk I/O error", for as long as the snapshot stays open.
test(
  'a copy written over the store in place, read while the file was empty, leaves no index of a log that is gone',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    await copiedOverUnderSnapshot(t, box, 5, 6);
    assert.deepEqual(integrity(box.dbPath), ['ok']);
    assert.equal((await zarvick.sync()).completed, true);
    assert.deepEqual(integrity(box.dbPath), ['ok']);
    assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, 5);
  },
);

// The snapshot holds the deleted log too, while the index in the shared memory comes to count the frames of the new log
// at the path. Closing it, the last connection to the store, must not copy frames of the deleted log into the store by
// the new log's index.
test(
  'an export snapshot open across a copy written over the store in place copies nothing of the deleted log as it closes',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    const { snapshot, deletedFrames } = await copiedOverUnderSnapshot(t, box, 30, 8);
    fs.rmSync(box.path(PROJECT), { recursive: true });
    writeTranscripts(box, 2);
    assert.equal((await zarvick.sync()).completed, true);
    const frames = committedFrames(box.dbPath);
    assert.ok(frames > 0 && frames < deletedFrames, 'the log at the path holds fewer frames than the deleted one');

    assert.equal(await snapshot.close(), null);
    const header = fs.readFileSync(box.dbPath).subarray(0, 16).toString('latin1');
    assert.equal(header, 'SQLite format 3\0', 'the store begins as a database');
    assert.deepEqual(integrity(box.dbPath), ['ok']);
    assert.equal(storedCounts(box.dbPath).sessions, 2);
    assert.equal((await zarvick.listSessionCatalog({ limit: 100 })).length, 2);
  },
);

/** How many of this process's descriptors are open on the file at the path. */
function descriptorsOf(file) {
  const { dev, ino } = fs.statSync(file);
  return fs.readdirSync('/proc/self/fd').filter((fd) => {
    const held = fs.statSync(`/proc/self/fd/${fd}`, { throwIfNoEntry: false });
    return held?.dev === dev && held.ino === ino;
  }).length;
}

/** The files that this process holds open and that have since been deleted. */
function deletedFilesHeld() {
  const targets = fs.readdirSync('/proc/self/fd').map((fd) => {
    try {
      return fs.readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      return '';
    }
  });
  return targets.filter((target) => target.endsWith(' (deleted)'));
}

test('a store deleted after a read is let go once its read connections have been idle a while', async (t) => {
  const box = await storeWith(t, { history: promptRows('first') });
  await Promise.all(Array.from({ length: 4 }, prompts));
  for (const suffix of ['', '-wal', '-shm']) fs.rmSync(box.dbPath + suffix, { force: true });
  assert.notDeepEqual(deletedFilesHeld(), []);
  for (let waited = 0; deletedFilesHeld().length > 0 && waited < 10_000; waited += 100) await sleep(100);
  assert.deepEqual(deletedFilesHeld(), []);
});

test('a host that tears down lets go of the store it read, without waiting for its connections to be idle', async (t) => {
  const box = await storeWith(t, { history: promptRows('first') });
  const script = `const { parentPort } = require('node:worker_threads');
    setInterval(() => {}, 1000);
    require(${JSON.stringify(modulePath)}).recent().then(() => parentPort.postMessage('read'));`;
  const worker = new Worker(script, { eval: true });
  await once(worker, 'message');
  for (const suffix of ['', '-wal', '-shm']) fs.rmSync(box.dbPath + suffix, { force: true });
  assert.notDeepEqual(deletedFilesHeld(), []);
  await worker.terminate();
  assert.deepEqual(deletedFilesHeld(), []);
});

test(
  'a read while the first sync has not committed its schema answers empty at once, and writes nothing',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const box = sandbox(t);
    fs.mkdirSync(path.dirname(box.dbPath), { recursive: true });
    // As a first sync leaves it: the file in write-ahead-log mode, and the schema in a transaction of its own.
    await holdOpen(t, box.dbPath, 'PRAGMA journal_mode = WAL; BEGIN IMMEDIATE; CREATE TABLE history (prompt TEXT);');
    assert.deepEqual(await prompts(), []);
    assert.deepEqual(await zarvick.listSessionCatalog(), []);
    assert.deepEqual(box.column('SELECT name FROM sqlite_master'), [], 'nothing committed');
  },
);

test('the log is emptied at the end of each sync while readers never pause', async (t) => {
  const box = sandbox(t);
  await zarvick.sync();
  let reading = true;
  const reader = async () => {
    while (reading) await Promise.all([zarvick.recent(), zarvick.listSessionCatalog(), zarvick.stats()]);
  };
  const readers = Array.from({ length: 6 }, reader);
  const sizes = [];
  try {
    for (let round = 0; round < 5; round += 1) {
      const chat = transcript(`round-${round}`);
      for (let turn = 0; turn < 12; turn += 1) {
        chat.user(`question ${round} ${turn} ${'word '.repeat(20_000)}`).assistant(`answer ${'more '.repeat(20_000)}`);
      }
      chat.write(box);
      await zarvick.sync();
      sizes.push(fs.statSync(`${box.dbPath}-wal`, { throwIfNoEntry: false })?.size ?? 0);
    }
  } finally {
    reading = false;
    await Promise.all(readers);
  }
  assert.deepEqual(
    sizes.filter((size) => size > TRUNCATE_THRESHOLD),
    [],
    `the log after each sync: ${sizes}`,
  );
});

// A thing in the place of the note that cannot be one, as above, or a note that the caller may not read, fails every
// call saying so in the system's words, names the note, and says what to do; nothing goes meanwhile, and once the thing
// is removed a read answers the store and the next sync writes the note anew. A file that the caller may not read is
// another user's: root reads every file.
test(
  'a thing in the place of the note that cannot be one fails every call naming the note and what to do',
  LOCK_TIMEOUT_BOUND,
  async (t) => {
    const notes = [
      ['a directory', (note) => fs.mkdirSync(note), 'Is a directory', null],
      ['a FIFO', (note) => execFileSync('mkfifo', [note]), 'is not a regular file', null],
      ...(OTHER_USER === null
        ? []
        : [
            [
              'a file that the caller may not read',
              (note) => fs.writeFileSync(note, '', { mode: 0o600 }),
              'Permission denied',
              OTHER_USER,
            ],
          ]),
    ];
    for (const [thing, make, reason, uid] of notes) {
      await t.test(thing, async () => {
        const box = sandbox(t);
        const calls = callsAs(box, uid);
        const { note, stored, files, present } = await noteReplaced(box, make, async () => {
          if (uid !== null) execFileSync('chown', ['-R', `${uid}:${uid}`, box.home]);
          await calls.sync();
        });

        const says =
          `${note} cannot serve as the note that tells which file the log beside ${box.dbPath} belongs to (${reason}): ` +
          'remove it, or make it a regular file that the user who runs the calls can read and write; the next call ' +
          'that writes the store, such as a sync, writes it anew';
        for (const call of [calls.read, calls.sync]) {
          await assert.rejects(call({ limit: 100 }), ({ stderr }) => stderr.trim().endsWith(says));
        }
        assert.deepEqual(storedCounts(box.dbPath), stored);
        assert.deepEqual(files(), present);

        fs.rmSync(note, { recursive: true });
        assert.equal((await calls.read({ limit: 100 })).length, stored.sessions);
        await calls.sync();
        assert.ok(fs.lstatSync(note).isFile(), 'the note is written anew');
      });
    }
  },
);

/**
 * Starts a host in another process that reads the catalog and exports the store (a snapshot made, its first page read,
 * and closed) every 100 ms, as an assistant's window may. `ticks(count)` waits for that many more rounds from now, and
 * answers what each read and each export answered: `{ sessions }` and `{ records }`, or `{ error }`.
 */
function hostReadingAndExporting(t, box) {
  const body = `
    const exported = async (request) => JSON.parse(await zarvick.historyExport(JSON.stringify(request)));
    const selection = { all_sources: true, kinds: ['history'], sources: [], sessions: [], excluded_sessions: [] };
    const limits = { max_batch_records: 100, max_batch_bytes: 1 << 20, max_scan_records: 1000 };
    const outcome = (call, answer) => call.then(answer, ({ message }) => ({ error: message }));
    const exportOnce = async () => {
      const now_ms = Date.now();
      const { cursor, snapshot_id } = await exported({ operation: 'create_export', selection, limits, ttl_ms: 60_000, now_ms });
      try {
        return { records: (await exported({ operation: 'export_page', cursor, now_ms })).records.length };
      } finally {
        await exported({ operation: 'close_export', snapshot_id });
      }
    };
    let going = true;
    process.stdin.on('data', () => (going = false));
    while (going) {
      const read = await outcome(zarvick.listSessionCatalog({ limit: 100 }), ({ length }) => ({ sessions: length }));
      const exports = await outcome(exportOnce(), (answer) => answer);
      console.log(JSON.stringify({ read, exports }));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }`;
  const { child, done } = box.spawn(body);
  t.after(() => child.kill('SIGKILL'));
  const rounds = [];
  let partial = '';
  child.stdout.on('data', (chunk) => {
    const lines = (partial + chunk).split('\n');
    partial = lines.pop();
    rounds.push(...lines.map((line) => JSON.parse(line)));
  });
  return {
    async ticks(count) {
      const from = rounds.length;
      while (rounds.length < from + count) {
        const ended = await Promise.race([sleep(20), done]);
        if (ended) throw new Error(`the host ended (${ended.code ?? ended.signal}): ${ended.stderr}`);
      }
      return rounds.slice(from, from + count);
    },
    async end() {
      child.stdin.end('end\n');
      assert.equal((await done).code, 0);
    },
  };
}

// A host that has the store open reads it on connections that it already holds, which look at the note no more; the
// note is looked at by every connection that may write, such as an export's, and by the process's first connection to
// the file. So a FIFO put in the note's place under a host that reads and exports every 100 ms leaves the host's reads
// answering, and fails each export by the note's name, as it fails a call of another process: nothing writes over it or
// removes it meanwhile. Once it is removed, the host's next export writes the note anew.
test('a FIFO put in the place of the note under a host fails its exports naming the note, its reads answer, and it stays', async (t) => {
  const box = sandbox(t);
  writeTranscripts(box, 2);
  const calls = callsAs(box);
  await calls.sync();
  const folder = path.dirname(box.dbPath);
  const note = `${box.dbPath}.earlier-log`;
  const busyHost = hostReadingAndExporting(t, box);
  const [answering, ...more] = await busyHost.ticks(3);
  assert.equal(answering.read.sessions, 2, JSON.stringify(answering));
  assert.ok(answering.exports.records > 0, JSON.stringify(answering));
  for (const round of more) assert.deepEqual(round, answering);

  // Put in its place at once, so that no writer finds no note in between and writes one.
  execFileSync('mkfifo', [`${note}.fifo`]);
  fs.renameSync(`${note}.fifo`, note);
  const present = entriesOf(folder);
  const fifo = fs.lstatSync(note);
  let looking = true;
  const looks = (async () => {
    const found = [];
    while (looking) {
      const now = fs.lstatSync(note, { throwIfNoEntry: false });
      found.push(now?.isFIFO() && now.ino === fifo.ino ? 'the FIFO' : now ? 'another file' : 'nothing');
      await sleep(5);
    }
    return found;
  })();
  // The first round may have begun before the FIFO came.
  const [, ...rounds] = await busyHost.ticks(7);
  looking = false;
  assert.deepEqual([...new Set(await looks)], ['the FIFO'], 'the FIFO stays all along');
  assert.deepEqual(entriesOf(folder), present, 'the folder is as it was');
  const refused =
    `TOVANIHISTORY_NATIVE::DATABASE_OPEN_FAILED::could not open ${box.dbPath}: ${note} cannot serve as the note that ` +
    `tells which file the log beside ${box.dbPath} belongs to (is not a regular file): remove it`;
  for (const { read, exports } of rounds) {
    assert.deepEqual(read, answering.read);
    assert.ok(exports.error?.startsWith(refused), JSON.stringify(exports));
  }

  fs.rmSync(note);
  const [, ...after] = await busyHost.ticks(3);
  for (const round of after) assert.deepEqual(round, answering);
  assert.ok(fs.lstatSync(note).isFile(), 'the note is written anew');
  await busyHost.end();
  assert.equal(namedByNote(box.dbPath).file, identityOf(box.dbPath));
});

// The same, one call of the host at a time, and so for a directory: its sync fails naming the note, as its export does,
// while its reads answer on its pooled connection; once that connection has been idle 2 s and closed, its next read is
// its first connection to the file again, and fails naming the note too. Once the thing is removed, its calls answer,
// and its sync writes the note anew.
for (const [thing, make, reason] of [
  ['a FIFO', (note) => execFileSync('mkfifo', [note]), 'is not a regular file'],
  ['a directory', (note) => fs.mkdirSync(note), 'Is a directory'],
]) {
  test(`${thing} put in the place of the note under a host fails its sync, and its reads once its connections are closed`, async (t) => {
    const box = sandbox(t);
    writeTranscripts(box, 2);
    await callsAs(box).sync();
    const note = `${box.dbPath}.earlier-log`;
    const held = await host(t, box);
    assert.deepEqual(await held.read(), { sessions: 2 });

    fs.rmSync(note);
    make(note);
    const { mode, ino } = fs.lstatSync(note);
    const says =
      `${note} cannot serve as the note that tells which file the log beside ${box.dbPath} belongs to (${reason}): ` +
      'remove it';
    assert.deepEqual(await held.read(), { sessions: 2 });
    const synced = await held.sync();
    assert.ok(synced.error?.startsWith(`TOVANIHISTORY_NATIVE::SYNC_FAILED::${says}`), JSON.stringify(synced));
    // The pool closes a connection once it has been idle for 2 s.
    await sleep(3500);
    const read = await held.read();
    assert.ok(
      read.error?.startsWith(`TOVANIHISTORY_NATIVE::DATABASE_OPEN_FAILED::could not open ${box.dbPath}: ${says}`),
      JSON.stringify(read),
    );
    const now = fs.lstatSync(note);
    assert.ok(now.mode === mode && now.ino === ino, `${thing} stays`);

    fs.rmSync(note, { recursive: true });
    assert.deepEqual(await held.read(), { sessions: 2 });
    assert.deepEqual(await held.sync(), { completed: true });
    assert.ok(fs.lstatSync(note).isFile(), 'the note is written anew');
    await held.end();
  });
}

/** Each entry of the folder, by name: its type and its inode number. */
const entriesOf = (folder) =>
  fs.readdirSync(folder).map((name) => {
    const { mode, ino } = fs.lstatSync(path.join(folder, name));
    return [name, mode & fs.constants.S_IFMT, ino];
  });

/** Makes a socket file at the path, which stays once its process has ended. */
const makeSocket = (file) =>
  execFileSync(process.execPath, [
    '-e',
    "require('net').createServer().listen(process.argv[1], () => process.exit())",
    file,
  ]);

/**
 * Runs `before` on a new home, then puts a thing that `make` makes at the store's path with `suffix`: a read and a sync
 * fail by its name at once, and leave the folder as it was; once it is removed, the calls answer the `held` sessions, and
 * sync.
 */
async function failsByNameUntilRemoved(t, make, suffix, before, held) {
  const box = sandbox(t);
  // A call that waits on the thing is killed, and fails the test.
  const calls = callsAs(box, null, { timeout: 20_000 });
  const folder = path.dirname(box.dbPath);
  fs.mkdirSync(folder, { recursive: true });
  writeTranscripts(box, 2);
  await before(box, calls);
  const place = box.dbPath + suffix;
  make(place);
  // But for the lock that a sync takes beside the store before it opens it, which stays.
  const listing = () => entriesOf(folder).filter(([entry]) => !entry.endsWith('.sync.lock'));
  const present = listing();

  const says = `${place} is not a regular file`;
  const failsSaying = (message) => (error) => {
    assert.equal(error.signal, null, `the call waited: ${error.message}`);
    assert.equal(error.stderr.trim().split('\n').at(-1), `TOVANIHISTORY_NATIVE::${message}`);
    return true;
  };
  await assert.rejects(
    calls.read({ limit: 100 }),
    failsSaying(`DATABASE_OPEN_FAILED::could not open ${box.dbPath}: ${says}`),
  );
  await assert.rejects(calls.sync(), failsSaying(`SYNC_FAILED::${says}`));
  assert.deepEqual(listing(), present, 'the folder is as it was');

  fs.rmSync(place);
  assert.equal((await calls.read({ limit: 100 })).length, held);
  assert.equal((await calls.sync()).completed, true);
  assert.equal((await calls.read({ limit: 100 })).length, 2);
}

// A FIFO, a socket or a device at the store's path or at its journal's would have SQLite wait for ever as it opens a
// FIFO to read it, fail with an I/O error that names nothing, or delete it beside a file of no pages. So a read and a
// sync each fail by its name, at once, and leave the folder as it was; once it is removed, the calls read and sync.
test("a FIFO or a socket at the store's path or at its journal's fails a read and a sync by name, and goes", async (t) => {
  const fifo = (file) => execFileSync('mkfifo', [file]);
  const synced = (box, calls) => calls.sync();
  // What stands at the path or beside it as `{path}-journal`, what is there before, and how many sessions it holds.
  const cases = [
    ['a FIFO at the path', fifo, '', () => {}, 0],
    ['a FIFO at the journal beside an empty file', fifo, '-journal', (box) => fs.writeFileSync(box.dbPath, ''), 0],
    [
      'a FIFO at the journal beside a file that SQLite made with no tables',
      fifo,
      '-journal',
      (box) => sqlite(box.dbPath, 'PRAGMA user_version = 1'),
      0,
    ],
    ['a FIFO at the journal beside a synced store', fifo, '-journal', synced, 2],
    ['a socket at the journal beside a synced store', makeSocket, '-journal', synced, 2],
  ];
  for (const [name, make, suffix, before, held] of cases) {
    await t.test(name, () => failsByNameUntilRemoved(t, make, suffix, before, held));
  }
});

// SQLite opens the log as it first reads a store in write-ahead-log mode, and the wal-index beside it through its
// shared memory, which is no file that its file system opens by name. A FIFO or a socket at either, beside a store or a
// file that is none yet, fails a read and a sync by its name, at once, as at the path, and leaves the folder as it was;
// once it is removed, the calls read and sync.
test("a FIFO or a socket at the store's log or at its wal-index fails a read and a sync by name, and goes", async (t) => {
  const things = [
    ['a FIFO', (file) => execFileSync('mkfifo', [file])],
    ['a socket', makeSocket],
  ];
  // What is at the path before, and how many sessions it holds.
  const besides = [
    ['an empty file', (box) => fs.writeFileSync(box.dbPath, ''), 0],
    [
      'a file that SQLite made in write-ahead-log mode with no tables',
      (box) => sqlite(box.dbPath, 'PRAGMA journal_mode = WAL'),
      0,
    ],
    ['a synced store', (box, calls) => calls.sync(), 2],
  ];
  const cases = things.flatMap(([thing, make]) =>
    besides.flatMap(([beside, before, held]) =>
      ['-wal', '-shm'].map((suffix) => [`${thing} at ${suffix} beside ${beside}`, make, suffix, before, held]),
    ),
  );
  for (const [name, make, suffix, before, held] of cases) {
    await t.test(name, () => failsByNameUntilRemoved(t, make, suffix, before, held));
  }
});
