// Work is killed, or its writes fail, at one point after another, also while another process keeps the store open. The
// store stays intact, and doing the work again ends with the content of a run that was never disturbed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os, { constants } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { transcript } from '../fixtures/claude.mjs';
import { conversation, header, message, writeSession } from '../fixtures/pi.mjs';
import { connectedWriter } from '../support/database.mjs';
import { SEEDS, seedSources } from '../support/every-source.mjs';
import { Random } from '../support/random.mjs';
import { inserts, promptRows } from '../support/rows.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { shimEnvironment } from '../support/shim.mjs';
import { host, hostHoldingTheStore } from '../support/store-hosts.mjs';
import { assertContent, assertIntact, coldStore, contentOf, EFFORT, forEachCase, SEED } from '../support/soundness.mjs';
import { committedFrames, sqlite } from '../support/sqlite.mjs';
import { zarvick } from '../support/zarvick.mjs';

/** Each `prepare` leaves a home and a store, and answers the calls to disturb as [function, options]. */
const WORKS = {
  'a first sync': {
    async prepare(box) {
      seedSources(box);
      fs.mkdirSync(path.dirname(box.dbPath), { recursive: true });
      return [['sync', {}]];
    },
    codes: /SYNC_FAILED/,
  },

  'an incremental sync': {
    async prepare(box) {
      const sources = [...SEEDS.keys()];
      const growing = transcript('growing').user('Count the apples').assistant('Three.');
      growing.write(box);
      seedSources(
        box,
        sources.filter((_, index) => index % 2 === 0),
      );
      await zarvick.sync();
      growing
        .user('And the pears?')
        .tool('toolu-1', 'Bash', { command: 'ls pears' })
        .assistant('Two.')
        .user('Thanks')
        .write(box);
      seedSources(
        box,
        sources.filter((_, index) => index % 2 === 1),
      );
      return [['sync', {}]];
    },
    codes: /SYNC_FAILED/,
  },

  // Only Claude Code's transcript changes: the checkpoints after the sources leave the sync state to the sweep's end.
  'a sync after one appended line': {
    async prepare(box) {
      const growing = transcript('growing').user('Count the apples').assistant('Three.');
      growing.write(box);
      seedSources(box);
      await zarvick.sync();
      growing.user('And the pears?').write(box);
      return [['sync', {}]];
    },
    codes: /SYNC_FAILED/,
  },

  'a hydration': {
    async prepare(box) {
      const sessions = seedSources(box);
      await zarvick.discoverSessions();
      return sessions.map((session) => ['hydrateSession', session]);
    },
    codes: /HYDRATION_FAILED/,
  },

  'a migration': {
    async prepare(box) {
      seedSources(box);
      await zarvick.sync();
      box.sql(
        'DROP VIEW session_requests; DROP TABLE session_events_fts; DROP TABLE history_fts; DROP INDEX idx_session_events_page',
      );
      return [['migrateStore', undefined]];
    },
    codes: /DATABASE_OPEN_FAILED/,
  },
};

const DISTURBANCES = {
  killed: (write) => ({ killAt: write }),
  'refused one write': (write) => ({ failAt: write, errno: constants.errno.EIO }),
  'out of disk space': (write) => ({ failAt: write, failUntil: 2 ** 31, errno: constants.errno.ENOSPC }),
};

/** Makes the calls in another process, on a copy of the prepared store. */
class Trial {
  constructor(box, calls, name) {
    Object.assign(this, { box, calls, directory: box.path('trials', String(name)) });
    this.dbPath = path.join(this.directory, 'zarvick.db');
    fs.cpSync(path.dirname(box.dbPath), this.directory, { recursive: true });
  }

  /** A rejection is printed; so is a sync that found the lock held. */
  run(shim) {
    const body = `
      for (const [name, options] of ${JSON.stringify(this.calls)}) {
        const result = await zarvick[name](options).catch((error) => console.log(error.message.split('::')[1]));
        if (result?.completed === false) console.log('LOCKED');
      }`;
    const preload = shim && shimEnvironment({ directory: this.directory, ...shim });
    return this.box.spawn(body, { ZARVICK_DB: this.dbPath, ...preload }).done;
  }
}

/** One point from each of `count` equal stretches of the writes, or all of them when there are no more. */
function spreadOver(writes, count, random) {
  const stretches = Math.min(writes, count);
  const end = (index) => Math.floor((index * writes) / stretches);
  return Array.from({ length: stretches }, (_, index) => random.between(end(index) + 1, end(index + 1)));
}

for (const [workName, { prepare, codes }] of Object.entries(WORKS)) {
  test(`${workName} heals`, async (t) => {
    const box = sandbox(t);
    const calls = await prepare(box);
    const undisturbed = new Trial(box, calls, 'undisturbed');
    assert.equal((await undisturbed.run({ countTo: box.path('writes') })).stdout, '');
    await undisturbed.run();
    const expected = contentOf(undisturbed.dbPath);
    const writes = Number(fs.readFileSync(box.path('writes'), 'utf8').trim().split('\n').at(-1));
    assert.ok(writes > 0 && expected.length > 0);

    const random = new Random(SEED);
    for (const [name, disturbance] of Object.entries(DISTURBANCES)) {
      await t.test(`after being ${name}`, (t) => {
        const points = spreadOver(writes, Math.ceil(8 * EFFORT), random);
        t.diagnostic(`${points.length} of ${writes} writes`);
        return forEachCase(points, async (write) => {
          const trial = new Trial(box, calls, `${name} ${write}`);
          const { signal, stdout, stderr } = await trial.run(disturbance(write));
          assert.ok(signal === null || (name === 'killed' && signal === 'SIGKILL'), stderr);
          for (const code of stdout.split('\n').filter(Boolean)) assert.match(code, codes);
          assert.deepEqual(sqlite(trial.dbPath, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);

          assert.deepEqual(await trial.run(), { code: 0, signal: null, stdout: '', stderr: '' });
          assertIntact(trial.dbPath);
          assertContent(trial.dbPath, expected);
          fs.rmSync(trial.directory, { recursive: true });
        });
      });
    }
  });
}

test('project keys that could not be refreshed are retried, though no file has changed', async (t) => {
  const box = sandbox(t);
  seedSources(box, ['goose']);
  await zarvick.migrateStore();
  box.sql('CREATE TABLE project_identity_refreshed (unusable)');
  assert.match((await box.spawn('await zarvick.sync()').done).stderr, /could not refresh canonical project identity/);

  box.sql('DROP TABLE project_identity_refreshed');
  await zarvick.sync();
  assert.deepEqual(box.column('SELECT DISTINCT project_key FROM session_events'), ['/src/shop']);
});

/** Pi sessions among which one outgrows the store's page cache: SQLite writes its pages out in the middle of the
 * session's own savepoint, and ends the whole transaction on a write that fails there. */
function seedLargePiSessions(box) {
  const words = 'apples and pears '.repeat(1 << 17);
  const messages = Array.from({ length: 20 }, (_, index) => message(index + 1, 'user', `${index} ${words}`));
  writeSession(box, 'large', header('pi-large'), messages);
  for (const name of ['first', 'last']) writeSession(box, name, header(`pi-${name}`), conversation());
}

/** Homes whose first sync finds no room from a share of its writes on, for `lasting` writes. */
const CROWDED_HOMES = {
  'a session of every source': { seed: (box) => seedSources(box), shares: [0, 0.25, 0.5, 0.75], lasting: Infinity },
  // As at a limit on the size that the next writes stay within: those in the savepoint, and then at its commit.
  "a plugin's session larger than the page cache": {
    seed: seedLargePiSessions,
    shares: [0.1, 0.2, 0.5, 0.65],
    lasting: 1,
  },
  // Whose sweep counts the sessions that it cannot write, and names none.
  'a plugin that counts its failures': {
    seed: (box) => seedSources(box, ['deepagents']),
    shares: [0.3, 0.5],
    lasting: 1,
  },
};

for (const [home, { seed, shares, lasting }] of Object.entries(CROWDED_HOMES)) {
  test(`a full disk under the store, or a limit on its size, ends the sync with SQLite's own error: ${home}`, async (t) => {
    const box = sandbox(t);
    seed(box);
    fs.mkdirSync(path.dirname(box.dbPath), { recursive: true });
    const calls = [['sync', {}]];
    const counted = new Trial(box, calls, 'counted');
    await counted.run({ countTo: box.path('writes') });
    const writes = Number(fs.readFileSync(box.path('writes'), 'utf8').trim().split('\n').at(-1));
    const expected = contentOf(counted.dbPath);

    const cases = [
      [constants.errno.ENOSPC, 'database or disk is full'],
      [constants.errno.EFBIG, 'disk I/O error'],
    ];
    for (const [errno, said] of cases) {
      // The first write is the open's.
      for (const share of shares) {
        const trial = new Trial(box, calls, `errno ${errno} at ${share}`);
        const body = 'await zarvick.sync().catch((error) => console.log(error.message))';
        const failAt = Math.max(1, Math.ceil(writes * share));
        const failUntil = Math.min(failAt + lasting - 1, 2 ** 31);
        const shim = shimEnvironment({ directory: trial.directory, failAt, failUntil, errno });
        const { stdout, stderr } = await box.spawn(body, { ZARVICK_DB: trial.dbPath, ...shim }).done;
        // The sync rejects, whatever it had stored, with the error as the store gave it.
        assert.equal(stdout, `TOVANIHISTORY_NATIVE::SYNC_FAILED::${said}\n`, `${failAt} of ${writes}`);
        // No source is blamed for what the store could not take, nor a commit for the transaction that SQLite ended.
        assert.doesNotMatch(stderr, /(full|I\/O error|cannot commit)/, stderr);

        assertIntact(trial.dbPath);
        assert.deepEqual(await trial.run(), { code: 0, signal: null, stdout: '', stderr: '' });
        assertContent(trial.dbPath, expected);
        fs.rmSync(trial.directory, { recursive: true });
      }
    }
  });
}

/** Claude Code sessions named `${prefix}-${n}`, a turn each, up to `count`. */
function writeSessions(box, prefix, count) {
  for (let number = 0; number < count; number += 1) {
    transcript(`${prefix}-${number}`).user(`question ${prefix} ${number}`).assistant('answer').write(box);
  }
}

/** Of the log and the wal-index beside the store: the salts of each, and how many frames the index counts. */
function logAndIndex(dbPath) {
  const log = fs.readFileSync(`${dbPath}-wal`);
  const index = fs.readFileSync(`${dbPath}-shm`);
  const frames = os.endianness() === 'LE' ? index.readUInt32LE(16) : index.readUInt32BE(16);
  return {
    logBytes: log.length,
    logSalts: log.subarray(16, 24).toString('hex'),
    indexSalts: index.subarray(32, 40).toString('hex'),
    indexedFrames: frames,
  };
}

/**
 * Each keeps the store open in another process from its first read until `exit()`, which answers the failures of the
 * keeper's reads. `hold()` answers once the keeper looks at nothing more, until `goOn()`.
 */
const HOSTS = {
  'a host that reads with this module every 300 ms': async (t, box, dbPath) => {
    const reader = await host(t, box, { everyMs: 300, env: { ZARVICK_DB: dbPath } });
    return {
      hold: reader.hold,
      goOn: reader.goOn,
      exit: async () => (await reader.end()).filter(({ error }) => error !== undefined),
    };
  },
  'the sqlite3 command with a read connection open': async (t, box, dbPath) => {
    const host = connectedWriter(t, dbPath);
    await host.run('SELECT count(*) FROM sessions;');
    return {
      hold: async () => {},
      goOn: async () => {},
      exit: async () => {
        await host.close();
        return [];
      },
    };
  },
};

/** A sync in another process, which prints what it answered: "stored", or the message it rejected with. */
const SYNC_THERE = "console.log(await zarvick.sync().then(() => 'stored', ({ message }) => message));";

/**
 * Each leaves the log empty, to be started anew by the next writer, while the host keeps the store open, and answers
 * what it committed of its own, as SQL.
 */
const NEW_LOGS = {
  'a fresh log': () => '',
  // The sync's last connection empties the log as it closes, which the host keeps SQLite from removing. A host of this
  // module holds none for a moment where it lets go of one on a file that changed as it read: a sync that closed then
  // removed the log, and syncs follow until one leaves it there.
  "a log truncated by this module's sync in another process": async (box, dbPath) => {
    for (let attempt = 0; attempt === 0 || !fs.existsSync(`${dbPath}-wal`); attempt += 1) {
      assert.ok(attempt < 10, 'a sync left the log beside the host');
      writeSessions(box, `before-truncation-${attempt}`, 2);
      assert.equal((await box.spawn(SYNC_THERE, { ZARVICK_DB: dbPath }).done).stdout, 'stored\n');
    }
    return '';
  },
  "a log truncated by another program's checkpoint": (box, dbPath) => {
    const committed = inserts({ history: promptRows('committed by another program') });
    sqlite(dbPath, committed);
    assert.ok(committedFrames(dbPath) > 0, 'the log holds the commit');
    assert.deepEqual(sqlite(dbPath, 'PRAGMA wal_checkpoint(TRUNCATE)'), [{ busy: 0, log: 0, checkpointed: 0 }]);
    return committed;
  },
};

/** How many sessions the store holds, and its prompts, as the sqlite3 command reads them. */
const storeHolds = (dbPath) => ({
  sessions: sqlite(dbPath, 'SELECT count(*) AS n FROM sessions', { readOnly: true })[0].n,
  prompts: sqlite(dbPath, 'SELECT prompt FROM history ORDER BY 1', { readOnly: true }).map(({ prompt }) => prompt),
});

/** The same, as this module's reads answer it here. */
const answers = async (dbPath) => ({
  sessions: (await zarvick.listSessionCatalog({ limit: 1000, dbPath })).length,
  prompts: (await zarvick.recent({ limit: 1000, dbPath })).map(({ prompt }) => prompt).sort(),
});

/**
 * What a writer killed on a new log left there: no frame yet, frames of its first transaction beside an index that
 * counts none under other salts, or a commit that the index counts.
 */
function leftByKill(dbPath) {
  const { logBytes, logSalts, indexSalts, indexedFrames } = logAndIndex(dbPath);
  if (logBytes <= 32) return 'no frame';
  if (indexedFrames > 0) return 'a commit';
  assert.notEqual(logSalts, indexSalts, 'the log has salts of its own');
  return 'its first transaction';
}

/** What a sync of the box's home into a new store holds, with what `committed` (SQL) adds to it. */
async function contentAfterCommit(box, committed) {
  const cold = await coldStore(box);
  sqlite(cold, committed);
  return contentOf(cold);
}

// A writer that SQLite starts a log anew for, fresh or truncated, writes the log's new salts into its header with the
// first frame, and into the wal-index only as its first transaction commits. One killed before then leaves frames of no
// commit beside an index of no frames under other salts, which every connection to the file reads as the file alone.
// The store's keepers in other processes hold the file at the path, and a call here, the first of its process there,
// reads it as they do, as does a sync of another process, and a later sync stores nothing twice.
test('a writer killed in its first transaction on a new log leaves a store that every process reads, whoever keeps it open', async (t) => {
  for (const [log, prepare] of Object.entries(NEW_LOGS)) {
    for (const [kind, keep] of Object.entries(HOSTS)) {
      await t.test(`${log}, under ${kind}`, { timeout: 60_000 }, async (t) => {
        const box = sandbox(t);
        writeSessions(box, 'first', 3);
        assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
        assert.equal(fs.existsSync(`${box.dbPath}-wal`), false, 'the last connection removed the log');
        const keeper = await keep(t, box, box.dbPath);
        const committed = await prepare(box, box.dbPath);
        assert.equal(logAndIndex(box.dbPath).logBytes, 0, 'the log is empty');

        const writer = connectedWriter(t, box.dbPath);
        const rows = `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 400)
          SELECT 'claude', 'killed ' || k || ' ' || hex(randomblob(1000)), k FROM n`;
        await writer.run(`PRAGMA cache_size = 2; BEGIN; INSERT INTO history (source, prompt, timestamp_ms) ${rows};`);
        // The keeper's next look may build the wal-index anew from the log, or let go of it: what the kill left is
        // looked at before.
        await keeper.hold();
        await writer.kill();
        assert.equal(leftByKill(box.dbPath), 'its first transaction');
        assert.equal(committedFrames(box.dbPath), 0, 'the log holds frames of no commit');
        await keeper.goOn();
        const held = storeHolds(box.dbPath);
        assert.ok(
          !held.prompts.some((prompt) => prompt.startsWith('killed ')),
          "the killed transaction's rows are not",
        );

        // With the host still there: a read and a sync here, and a sync in another process.
        assert.deepEqual(await answers(box.dbPath), held);
        writeSessions(box, 'here', 2);
        assert.equal((await zarvick.sync()).completed, true);
        writeSessions(box, 'there', 2);
        assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
        assert.deepEqual(sqlite(box.dbPath, 'PRAGMA integrity_check', { readOnly: true }), [{ integrity_check: 'ok' }]);
        const synced = storeHolds(box.dbPath);
        assert.equal(synced.sessions, held.sessions + 4);
        assert.deepEqual(await answers(box.dbPath), synced);

        assert.deepEqual(await keeper.exit(), [], 'the host read on');
        writeSessions(box, 'after-here', 1);
        assert.equal((await zarvick.sync()).completed, true);
        writeSessions(box, 'after-there', 1);
        assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
        assert.deepEqual(await answers(box.dbPath), storeHolds(box.dbPath));
        assertIntact(box.dbPath);
        assertContent(box.dbPath, await contentAfterCommit(box, committed));
      });
    }
  }
});

/** As many rows of history as outgrow a page cache of two pages many times over. */
const MANY_ROWS = `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 400)
  SELECT 'claude', 'cut ' || k || ' ' || hex(randomblob(1000)), k FROM n`;

// Another program's writer whose transaction outgrows its page cache puts frames of it in the log before its commit,
// writes some of them again in place as the transaction goes on, and at its commit rewrites the checksums of the frames
// from the first that it wrote again. One cut off there, in place of its sync of the log, on a log that no writer of
// this module began (so the note cannot tell that the commit was cut off), leaves a log that commits a transaction which
// the wal-index of a host does not count: one that reads every 300 ms, and looked at the log while the transaction was
// open. That host lets go of the index at its next call; a process that had no connection then reads the store as
// SQLite reads it, and so does the host, which reads on.
test("another program's writer cut off at its commit leaves a store that other processes read once a host that read its log meanwhile has called again", async (t) => {
  for (const log of ['a fresh log', "a log truncated by another program's checkpoint"]) {
    await t.test(log, { timeout: 60_000 }, async (t) => {
      const box = sandbox(t);
      writeSessions(box, 'first', 3);
      assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
      const reader = await host(t, box, { everyMs: 300 });
      await NEW_LOGS[log](box, box.dbPath);
      assert.equal(logAndIndex(box.dbPath).logBytes, 0, 'the log is empty');
      const hostReads = async (what) => {
        const reads = reader.reads().length;
        await waitFor(() => reader.reads().length >= reads + 2, what);
      };

      // Of the log's syncs, the first is of its header, as the first frame goes in, and the second the commit's.
      const shim = shimEnvironment({ directory: `${box.dbPath}-wal`, killAtSync: 2 });
      const writer = connectedWriter(t, box.dbPath, shim);
      await writer.run(
        `PRAGMA synchronous = FULL; PRAGMA cache_size = 2; BEGIN; INSERT INTO history (source, prompt, timestamp_ms) ${MANY_ROWS};`,
      );
      assert.ok(logAndIndex(box.dbPath).logBytes > 32, 'the transaction put frames in the log');
      assert.equal(committedFrames(box.dbPath), 0, 'the log holds frames of no commit');
      await hostReads('the host read while the transaction was open');
      const session = inserts({ sessions: [{ session_id: 'cut' }] });
      // The host's next call lets go of the index: what the kill left is looked at before.
      await reader.hold();
      const signal = await writer.runUntilKilled(`UPDATE history SET prompt = 'again ' || prompt; ${session} COMMIT;`);
      assert.equal(signal, 'SIGKILL');
      const { logSalts, indexSalts, indexedFrames } = logAndIndex(box.dbPath);
      assert.deepEqual(
        { commits: committedFrames(box.dbPath) > 0, indexedFrames, sameSalts: logSalts === indexSalts },
        { commits: true, indexedFrames: 0, sameSalts: false },
        'the log commits a transaction of which the index counts nothing',
      );
      await reader.goOn();

      await hostReads('the host called again');
      const fresh = await host(t, box);
      const answer = await fresh.read();
      await fresh.end();
      const held = storeHolds(box.dbPath);
      assert.deepEqual(answer, { sessions: held.sessions }, 'a read of another process');
      await hostReads('the host called once more');
      assert.deepEqual(reader.reads().at(-1), answer, 'the host reads the store as the other process does');
      assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n', 'a sync of another process');
      const failed = (await reader.end()).filter(({ sessions }) => sessions === undefined);
      assert.deepEqual(failed, [], 'the host read on');
      assertIntact(box.dbPath);
      t.diagnostic(`the store holds ${held.sessions} sessions and ${held.prompts.length} prompts`);
    });
  }
});

// The same for a sync of this module, killed at each of its writes up to its first commit on a new log while a host keeps
// the store open. The kills in its first transaction leave the log so, the last of them in place of the sync of the log
// after a whole commit frame, which the index does not count yet. A sync here and one in another process then end with
// the content of a sync that was never killed.
test('a sync killed in its first transaction on a new log heals, while a host keeps the store open', async (t) => {
  const logs = ['a fresh log', "a log truncated by another program's checkpoint"];
  for (const log of logs) {
    await t.test(log, { timeout: 120_000 }, async (t) => {
      const box = sandbox(t);
      writeSessions(box, 'first', 3);
      assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
      writeSessions(box, 'later', 3);
      let expected = null;
      const left = [];
      for (let write = 1; !left.includes('a commit'); write += 1) {
        const trial = box.path('trials', String(write));
        fs.cpSync(path.dirname(box.dbPath), trial, { recursive: true });
        const dbPath = path.join(trial, 'zarvick.db');
        const keeper = await HOSTS['a host that reads with this module every 300 ms'](t, box, dbPath);
        const committed = await NEW_LOGS[log](box, dbPath);
        expected ??= await contentAfterCommit(box, committed);
        const shim = shimEnvironment({ directory: trial, killAt: write });
        const { signal, stderr } = await box.spawn('await zarvick.sync()', { ZARVICK_DB: dbPath, ...shim }).done;
        assert.equal(signal, 'SIGKILL', stderr);
        left.push(leftByKill(dbPath));

        assert.deepEqual(await answers(dbPath), storeHolds(dbPath), `killed at write ${write}`);
        assert.equal((await zarvick.sync({ dbPath })).completed, true);
        assert.equal((await box.spawn(SYNC_THERE, { ZARVICK_DB: dbPath }).done).stdout, 'stored\n');
        assert.deepEqual(sqlite(dbPath, 'PRAGMA integrity_check', { readOnly: true }), [{ integrity_check: 'ok' }]);
        assert.deepEqual(await keeper.exit(), [], 'the host read on');
        assertIntact(dbPath);
        assertContent(dbPath, expected);
        fs.rmSync(trial, { recursive: true });
      }
      t.diagnostic(left.join(', '));
      assert.ok(left.includes('its first transaction'), left.join(', '));
    });
  }
});

/** Until `ready()` holds, or fails once `ms` have passed. */
async function waitFor(ready, what, ms = 10_000) {
  for (const ends = Date.now() + ms; !ready(); await sleep(20)) assert.ok(Date.now() < ends, what);
}

/** What the log and the index beside the store are left as, in short. */
function describeLeft(dbPath) {
  const { logBytes, indexedFrames } = logAndIndex(dbPath);
  return indexedFrames > 0 ? `${indexedFrames} frames indexed` : `${logBytes} log bytes, none indexed`;
}

// A host that reads every 300 ms keeps the store open while a sync on a new log is killed at one write after another:
// each up to some past its first commit, then others spread to its last. Once the host has read again, a process that
// had no connection reads what the store holds, without failing, and a sync ends with the content of one never killed.
// How many kills that is follows the writes that the sync makes, so each is a test of its own under a bound of its own.
test('a sync killed at a write before or after its first commit on a new log heals, while a host reads every 300 ms', async (t) => {
  const logs = ['a fresh log', "a log truncated by another program's checkpoint"];
  for (const log of logs) {
    await t.test(log, async (t) => {
      /**
       * Runs `step` as a test of its own, under a bound for the few syncs of one kill and their checks, and answers what
       * it answers; this one ends where that fails.
       */
      const bounded = async (name, step) => {
        let outcome = null;
        await t.test(name, { timeout: 60_000 }, async (t) => {
          outcome = { answer: await step(t) };
        });
        assert.ok(outcome, `${name} failed`);
        return outcome.answer;
      };
      const box = sandbox(t);

      /** A copy of the store under a host of its own, on a new log; with `shim`, a sync of it disturbed so. */
      const trial = async (t, name, shim = {}) => {
        const directory = box.path('trials', name);
        fs.cpSync(path.dirname(box.dbPath), directory, { recursive: true });
        const dbPath = path.join(directory, 'zarvick.db');
        const reader = await host(t, box, { everyMs: 300, env: { ZARVICK_DB: dbPath } });
        const committed = await NEW_LOGS[log](box, dbPath);
        const env = { ZARVICK_DB: dbPath, ...shimEnvironment({ directory, ...shim }) };
        return { directory, dbPath, reader, committed, ...(await box.spawn('await zarvick.sync()', env).done) };
      };
      const { writes, expected } = await bounded('a sync that counts its writes', async (t) => {
        writeSessions(box, 'first', 3);
        assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
        writeSessions(box, 'later', 3);
        const counted = await trial(t, 'counted', { countTo: box.path('writes') });
        assert.equal(counted.code, 0, counted.stderr);
        await counted.reader.end();
        const writes = Number(fs.readFileSync(box.path('writes'), 'utf8').trim());
        return { writes, expected: await contentAfterCommit(box, counted.committed) };
      });

      const left = [];
      /**
       * A sync killed at that write. A host's read that overlaps the sync's checkpoint leaves the sync fewer writes to do,
       * so a sync that ends before the write is tried again.
       */
      const killedAt = async (t, write) => {
        for (let tries = 1; tries <= 5; tries += 1) {
          const name = `${write}-${tries}`;
          const run = await trial(t, name, { killAt: write, countTo: box.path(`writes-${name}`) });
          if (run.signal === 'SIGKILL') return run;
          assert.equal(run.code, 0, run.stderr);
          const made = Number(fs.readFileSync(box.path(`writes-${name}`), 'utf8').trim());
          assert.ok(made < write, `a sync of ${made} writes outlived a kill at write ${write}`);
          await run.reader.end();
          fs.rmSync(run.directory, { recursive: true });
        }
        return null;
      };
      /** Kills the sync at that write, checks what every process reads, and answers whether the index counted frames. */
      const killAt = (write) =>
        bounded(`killed at write ${write} of ${writes}`, async (t) => {
          const killed = await killedAt(t, write);
          if (!killed) {
            left.push(`${write}: not reached in five syncs`);
            return false;
          }
          const { directory, dbPath, reader } = killed;
          const indexed = logAndIndex(dbPath).indexedFrames > 0;
          left.push(`${write}: ${describeLeft(dbPath)}`);
          const readsBefore = reader.reads().length;
          await waitFor(() => reader.reads().length >= readsBefore + 2, 'the host read twice more');
          const fresh = await host(t, box, { env: { ZARVICK_DB: dbPath } });
          const answer = await fresh.read();
          await fresh.end();
          assert.deepEqual(answer, { sessions: storeHolds(dbPath).sessions }, `killed at write ${write} of ${writes}`);
          assert.deepEqual(sqlite(dbPath, 'PRAGMA integrity_check', { readOnly: true }), [{ integrity_check: 'ok' }]);
          assert.equal((await box.spawn(SYNC_THERE, { ZARVICK_DB: dbPath }).done).stdout, 'stored\n');
          const failed = (await reader.end()).filter(({ sessions }) => sessions === undefined);
          assert.deepEqual(failed, [], `the host read on past a kill at write ${write}`);
          assertIntact(dbPath);
          assertContent(dbPath, expected);
          fs.rmSync(directory, { recursive: true });
          return indexed;
        });

      // Every write up to six past the first after which the index counts frames, the commit frame's among them.
      let write = 0;
      for (let firstCommit = null; firstCommit === null || write < firstCommit + 6; ) {
        write += 1;
        assert.ok(write < writes, 'a kill left a commit in the index');
        if (await killAt(write)) firstCommit ??= write;
      }
      const rest = spreadOver(writes - write, 8, new Random(SEED)).map((later) => later + write);
      for (const later of new Set([...rest, writes])) await killAt(later);
      t.diagnostic(left.join('; '));
    });
  }
});

/**
 * Keepers of the store in another process that never let go of it of themselves: each opens it and stays idle until
 * `letGo(sessions)` ends it, once a keeper that reads with this module has read that many sessions at its next call.
 */
const KEEPERS = {
  'an idle sqlite3 shell': async (t, box) => {
    const shell = connectedWriter(t, box.dbPath);
    await shell.run('SELECT count(*) FROM sessions;');
    return () => shell.close();
  },
  "a host's export snapshot": async (t, box) => {
    const next = await hostHoldingTheStore(t, box);
    return async (sessions) => assert.equal(await next(), sessions, "the host's next read");
  },
};

/**
 * The log that a sync begins anew under a keeper: one that the last connection of a sync removed before the keeper
 * opened the store, or one that a sync emptied as it closed while the keeper held the store (a snapshot's read keeps a
 * sync from emptying it).
 */
const CUT_COMMITS = [
  { keeper: 'an idle sqlite3 shell', emptied: false },
  { keeper: 'an idle sqlite3 shell', emptied: true },
  { keeper: "a host's export snapshot", emptied: false },
];

/**
 * Leaves the log holding a sync that a killed reader outlived, and the note naming it as found: the note was removed,
 * and a read of another process judged the log, which fits its file.
 */
async function logFoundFitting(t, box) {
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeSessions(box, 'outlived', 2);
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
  await reader.kill();
  const note = `${box.dbPath}.earlier-log`;
  fs.rmSync(note);
  const judging = await host(t, box);
  await judging.read();
  await judging.end();
  assert.match(fs.readFileSync(note, 'utf8'), / found\n$/, 'the read found the log fitting its file');
}

/**
 * A store synced once and opened by the keeper, beside the log of the case (with `found`, one that a read found fitting
 * the file); then a sync of more sessions killed at one write after another, each time in a new home, up to the first
 * after which the log commits another transaction. Answers the box, the keeper's `letGo` and that write.
 */
async function killedAtFirstCommit(t, { keeper, emptied, found = false }) {
  for (let write = 1; ; write += 1) {
    const box = sandbox(t);
    writeSessions(box, 'first', 3);
    assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
    if (found) await logFoundFitting(t, box);
    const letGo = await KEEPERS[keeper](t, box);
    if (emptied) {
      writeSessions(box, 'emptying', 2);
      assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n');
      assert.equal(logAndIndex(box.dbPath).logBytes, 0, 'the sync emptied the log');
    }
    const { sessions } = storeHolds(box.dbPath);
    const committed = committedFrames(box.dbPath);
    writeSessions(box, 'later', 3);
    const shim = shimEnvironment({ directory: path.dirname(box.dbPath), killAt: write });
    const { signal, stderr } = await box.spawn('await zarvick.sync()', shim).done;
    assert.equal(signal, 'SIGKILL', `a sync outlived a kill at write ${write} before the log committed: ${stderr}`);
    if (committedFrames(box.dbPath) > committed) return { box, letGo, write };
    await letGo(sessions);
  }
}

// A sync that begins a new log beside the file that the note names, killed in place of the sync of the log after its
// first commit frame, leaves a log that commits a transaction which the wal-index that the keeper holds does not count:
// the commit was cut off, and nothing was put back. The log is the file's own, so every process reads the store as
// SQLite reads it, at once, whoever keeps it open and for however long, and a sync stores what the killed one lost.
test('a sync killed at its first commit on a new log leaves a store that other processes read and sync at once, under a keeper that never lets go', async (t) => {
  for (const cut of CUT_COMMITS) {
    const log = cut.emptied ? 'a sync emptied under it' : 'the last sync removed';
    await t.test(`${cut.keeper}, on a log that ${log}`, { timeout: 60_000 }, async (t) => {
      const { box, letGo, write } = await killedAtFirstCommit(t, cut);
      const { logSalts, indexSalts, indexedFrames } = logAndIndex(box.dbPath);
      assert.deepEqual(
        { indexedFrames, sameSalts: logSalts === indexSalts },
        { indexedFrames: 0, sameSalts: false },
        `killed at write ${write}, the index counts none of the log's commit`,
      );

      await readAndSyncedUnderKeeper(t, box, letGo);
      t.diagnostic(`killed at write ${write}`);
    });
  }
});

/**
 * A read and a sync of other processes answer the store as SQLite reads it while the keeper holds it, and a sync stores
 * what the killed one lost; once the keeper lets go, it holds the same.
 */
async function readAndSyncedUnderKeeper(t, box, letGo) {
  const reader = await host(t, box);
  const answer = await reader.read();
  await reader.end();
  assert.deepEqual(answer, { sessions: storeHolds(box.dbPath).sessions }, 'a read of another process');
  assert.equal((await box.spawn(SYNC_THERE).done).stdout, 'stored\n', 'a sync of another process');
  assertIntact(box.dbPath);
  const expected = contentOf(await coldStore(box));
  assertContent(box.dbPath, expected);

  await letGo(storeHolds(box.dbPath).sessions);
  assertContent(box.dbPath, expected);
}

// A sync that writes to a log that a read found fitting its file, as where the note was removed, names it as begun
// before its first frame: cut off at its first commit there, it leaves a log that is the file's own as well.
test('a sync killed at its first commit on a log found fitting its file leaves a store that other processes read and sync at once, under a keeper that never lets go', async (t) => {
  for (const keeper of Object.keys(KEEPERS)) {
    await t.test(keeper, { timeout: 90_000 }, async (t) => {
      const { box, letGo, write } = await killedAtFirstCommit(t, { keeper, emptied: false, found: true });
      const { indexedFrames } = logAndIndex(box.dbPath);
      assert.ok(indexedFrames < committedFrames(box.dbPath), `killed at write ${write}, the index misses the commit`);
      await readAndSyncedUnderKeeper(t, box, letGo);
      t.diagnostic(`killed at write ${write}`);
    });
  }
});
