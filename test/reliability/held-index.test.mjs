// A backup put back at the path, file first and its log after, while hosts keep the store open: one on the file that
// the backup replaced, one on the backup's file from before its log came back. The wal-index that they keep counts
// no frame of the backup's log, and SQLite would read that log by it, as the file alone, and a writer would start the
// log over. Every call fails by name until the hosts let go, and then reads the backup whole.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { transcript } from '../fixtures/claude.mjs';
import { connectedWriter } from '../support/database.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { committedFrames, sqlite } from '../support/sqlite.mjs';
import {
  failsByNameChangingNothing,
  host,
  integrity,
  storedCounts,
  SYNC_THERE,
  syncedFromScratch,
  writeTranscripts,
} from '../support/store-hosts.mjs';
import { zarvick } from '../support/zarvick.mjs';

// A call may wait a while for the keepers of the index to let go before it fails by name, and a test makes several.
const BOUND = { timeout: 90_000 };

/** Why a call fails while the wal-index at the path counts otherwise than the log there, and who keeps that index. */
const whyHeld = (dbPath) =>
  `the wal-index beside ${dbPath} open, which does not count what the log there commits: the store's files were put back under it, or another program's writer was cut off at its commit`;
const heldIndex = (dbPath) =>
  `another process keeps ${whyHeld(dbPath)}; the store is read once that process has closed it`;
const heldHere = (dbPath) =>
  `this process keeps ${whyHeld(dbPath)}; the store is read once the calls and snapshots that hold it have ended`;

/**
 * Whether a call's outcome is a rejection with `code` that says that another process keeps the index, or one of the
 * keepers that `held` names.
 */
const failedByName = (outcome, code, dbPath, held = [heldIndex]) =>
  typeof outcome.error === 'string' &&
  outcome.error.startsWith(`TOVANIHISTORY_NATIVE::${code}::`) &&
  held.some((text) => outcome.error.endsWith(text(dbPath)));

async function syncThere(box) {
  const { stdout, stderr } = await box.spawn(SYNC_THERE).done;
  assert.equal(stdout, 'stored\n', stderr);
}

const digest = (file) => createHash('sha256').update(fs.readFileSync(file)).digest('hex');

/** The store's file and log as they are: what a call that changes nothing leaves. */
const onDisk = (dbPath) => ({
  file: digest(dbPath),
  logBytes: fs.statSync(`${dbPath}-wal`).size,
  log: digest(`${dbPath}-wal`),
});

/**
 * A store synced twice, the second time while a reader of another program outlived the sync and was killed, so that its
 * log holds that sync; a backup of its folder taken then with `cp -a`, without the shared memory; and the store synced
 * once more, with more sessions, and checkpointed to an empty log by the sqlite3 command. Answers the backup's folder
 * and what it holds, read with its log (`whole`) and its file alone (`alone`), and what the store holds now (`live`).
 */
async function backedUpThenMovedOn(t, box) {
  writeTranscripts(box, 24);
  await syncThere(box);
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  writeTranscripts(box, 36);
  await syncThere(box);
  await reader.kill();
  assert.ok(committedFrames(box.dbPath) > 0, 'the log holds the second sync');

  const folder = path.dirname(box.dbPath);
  const saved = `${folder}-backup`;
  execFileSync('cp', ['-a', folder, saved]);
  fs.rmSync(path.join(saved, 'zarvick.db-shm'));
  // Read from a copy of the backup, which the sqlite3 command may build an index beside.
  const look = `${folder}-look`;
  execFileSync('cp', ['-a', saved, look]);
  const whole = storedCounts(path.join(look, 'zarvick.db'));
  const alone = storedCounts(`file:${path.join(saved, 'zarvick.db')}?immutable=1`);
  assert.deepEqual([alone.sessions, whole.sessions], [24, 36], 'the backup holds the second sync only in its log');

  writeTranscripts(box, 48);
  await syncThere(box);
  assert.deepEqual(sqlite(box.dbPath, 'PRAGMA wal_checkpoint(TRUNCATE)'), [{ busy: 0, log: 0, checkpointed: 0 }]);
  const live = storedCounts(box.dbPath);
  assert.equal(live.sessions, 48);
  return { saved, whole, alone, live };
}

/** Puts one of the backup's files back at the path with `mv`. */
const moveBack = (saved, box, suffix) =>
  execFileSync('mv', [path.join(saved, `zarvick.db${suffix}`), `${box.dbPath}${suffix}`]);

/** A home with no transcripts, where a sync adds nothing: it can only keep or lose what the store holds. */
function emptyHome(box) {
  const home = box.path('empty-home');
  fs.mkdirSync(home, { recursive: true });
  return { HOME: home, ZARVICK_DB: box.dbPath };
}

/** A host on the store as it is before the put-back, holding it through an export snapshot, having read it once. */
async function firstHost(t, box, live) {
  const first = await host(t, box, { snapshot: true });
  assert.deepEqual(await first.read(), { sessions: live.sessions });
  return first;
}

/**
 * The hosts' calls after the backup's log is back, in turns: each answers the backup whole or fails by name, saying
 * that one of `held` keeps the index; and once each host has called twice, they and a new process answer the backup
 * whole. Answers the outcomes in order.
 */
async function hostsLetGo(t, box, hosts, whole, held = [heldIndex]) {
  const outcomes = [];
  const wholeAnswer = { sessions: whole.sessions };
  for (let round = 1; round <= 2; round += 1) {
    for (const [name, each] of Object.entries(hosts)) {
      const outcome = await each.read();
      outcomes.push(`${name}: ${JSON.stringify(outcome)}`);
      assert.ok(
        JSON.stringify(outcome) === JSON.stringify(wholeAnswer) ||
          failedByName(outcome, 'DATABASE_OPEN_FAILED', box.dbPath, held),
        `call ${round} of ${name} answered ${JSON.stringify(outcome)}, not the backup whole (${whole.sessions} sessions) nor a failure by name`,
      );
    }
  }
  for (const [name, each] of Object.entries(hosts)) {
    assert.deepEqual(await each.read(), wholeAnswer, `${name} after ${outcomes.join(', ')}`);
  }
  const fresh = await host(t, box);
  assert.deepEqual(await fresh.read(), wholeAnswer, 'a new process reads the backup whole');
  await fresh.end();
  t.diagnostic(outcomes.join('; '));
}

/** Once the hosts have ended, the store holds the backup whole, and a sync of the home adds what it lacks, once. */
async function keepsTheBackupWhole(t, box, hosts, whole) {
  const synced = await host(t, box, { env: emptyHome(box) });
  assert.deepEqual(await synced.sync(), { completed: true }, 'a sync of an empty home completes');
  await synced.end();
  for (const each of hosts) await each.end();
  assert.deepEqual(storedCounts(box.dbPath), whole, 'the store holds what the backup held with its log');
  assert.deepEqual(integrity(box.dbPath), ['ok']);
  await syncThere(box);
  assert.deepEqual(
    storedCounts(box.dbPath),
    await syncedFromScratch(box),
    'synced, it holds each row of the home once',
  );
}

test(
  'a backup put back file first under two hosts of the module fails every call by name until both let go, then reads whole',
  BOUND,
  async (t) => {
    const box = sandbox(t);
    const { saved, whole, alone, live } = await backedUpThenMovedOn(t, box);
    const first = await firstHost(t, box, live);
    // Started now, so that its sync comes the moment the files are back, while the second host still holds its file.
    const syncer = await host(t, box, { env: emptyHome(box) });

    moveBack(saved, box, '');
    const second = await host(t, box);
    assert.deepEqual(
      await second.read(),
      { sessions: alone.sessions },
      "the backup's file beside the store's empty log",
    );
    moveBack(saved, box, '-wal');
    moveBack(saved, box, '.earlier-log');

    const before = onDisk(box.dbPath);
    const outcome = await syncer.sync();
    assert.deepEqual(
      { ...onDisk(box.dbPath), syncFailedByName: failedByName(outcome, 'SYNC_FAILED', box.dbPath) },
      { ...before, syncFailedByName: true },
      `the sync answered ${JSON.stringify(outcome)}`,
    );
    await syncer.end();

    await hostsLetGo(t, box, { 'the second host': second, 'the first host': first }, whole);
    await keepsTheBackupWhole(t, box, [first, second], whole);
  },
);

// Another program's connection never lets go by itself, and only a crash ends it without removing the log, which its
// SQLite would do as the last connection to the file closes: the log it holds is the one that the backup's replaced.
test(
  'a backup put back file first under a host of the module and a sqlite3 shell fails every call by name while the shell lives, then reads whole',
  BOUND,
  async (t) => {
    const box = sandbox(t);
    const { saved, whole, live } = await backedUpThenMovedOn(t, box);
    const first = await firstHost(t, box, live);

    moveBack(saved, box, '');
    const shell = connectedWriter(t, box.dbPath);
    await shell.run('SELECT count(*) FROM sessions;');
    moveBack(saved, box, '-wal');
    moveBack(saved, box, '.earlier-log');

    await failsByNameChangingNothing(box, heldIndex(box.dbPath));
    const before = onDisk(box.dbPath);
    const outcome = await first.read();
    assert.ok(
      failedByName(outcome, 'DATABASE_OPEN_FAILED', box.dbPath),
      `the host answered ${JSON.stringify(outcome)}`,
    );
    assert.deepEqual(onDisk(box.dbPath), before, "the host's call changed no file");

    await shell.kill();
    await hostsLetGo(t, box, { 'the host': first }, whole);
    await keepsTheBackupWhole(t, box, [first], whole);
  },
);

/** The store's files in the order in which they are put back with `mv`: the file, its log, its note. */
const PUT_BACK = ['', '-wal', '.earlier-log'];

/** The store's file and log by their digests, and its note as it reads, each null where it is not there. */
const storeState = (dbPath) => {
  const there = (file, read) => (fs.existsSync(file) ? read(file) : null);
  return {
    file: there(dbPath, digest),
    log: there(`${dbPath}-wal`, digest),
    note: there(`${dbPath}.earlier-log`, (file) => fs.readFileSync(file, 'utf8')),
  };
};

/**
 * A store synced three times while a reader of another program holds one read transaction from after the first, so
 * that no writer starts the log over; its folder copied with `cp -a`, without the shared memory, after the second sync
 * and after the third; the reader then killed. The later copy's log holds the earlier's frames and, after them under
 * the same salts, the third sync's. Answers each copy's folder and what it holds read with its log.
 */
async function twoBackupsOfOneLog(t, box) {
  writeTranscripts(box, 24);
  await syncThere(box);
  const reader = connectedWriter(t, box.dbPath);
  await reader.run('BEGIN; SELECT count(*) FROM sessions;');
  const folder = path.dirname(box.dbPath);
  const backups = [];
  for (const sessions of [36, 48]) {
    writeTranscripts(box, sessions);
    await syncThere(box);
    const saved = `${folder}-backup-${sessions}`;
    execFileSync('cp', ['-a', folder, saved]);
    fs.rmSync(path.join(saved, 'zarvick.db-shm'));
    // Read from a copy of the backup, which the sqlite3 command may build an index beside.
    const look = `${saved}-look`;
    execFileSync('cp', ['-a', saved, look]);
    const file = path.join(saved, 'zarvick.db');
    const whole = storedCounts(path.join(look, 'zarvick.db'));
    backups.push({ saved, whole, log: fs.readFileSync(`${file}-wal`), frames: committedFrames(file) });
  }
  await reader.kill();

  const [earlier, later] = backups;
  assert.deepEqual(
    backups.map(({ whole }) => whole.sessions),
    [36, 48],
  );
  assert.ok(
    earlier.frames > 0 &&
      later.frames > earlier.frames &&
      later.log.subarray(0, earlier.log.length).equals(earlier.log),
    `the later backup's log, of ${later.frames} committed frames, goes on from the earlier's, of ${earlier.frames}`,
  );
  return { earlier, later };
}

// A reader of the earlier backup keeps a wal-index that counts the earlier log's frames, under the salts that the later
// log goes on with: by it, SQLite would read the later log as the earlier one, and a writer would write over the frames
// that follow. Only a crash ends that reader without a checkpoint by its index, which would copy the earlier state into
// the later file and remove the later log.
test(
  'a later backup of one log put back under a sqlite3 reader of an earlier backup fails every call by name while the reader lives, then reads whole',
  BOUND,
  async (t) => {
    const box = sandbox(t);
    const { earlier, later } = await twoBackupsOfOneLog(t, box);
    for (const suffix of PUT_BACK) moveBack(earlier.saved, box, suffix);
    const hosts = {
      'the host with a snapshot': await host(t, box, { snapshot: true }),
      'the other host': await host(t, box),
    };
    for (const [name, each] of Object.entries(hosts)) {
      assert.deepEqual(await each.read(), { sessions: earlier.whole.sessions }, `${name} reads the earlier backup`);
    }
    const reader = connectedWriter(t, box.dbPath);
    await reader.run('BEGIN; SELECT count(*) FROM sessions;');
    for (const suffix of PUT_BACK) moveBack(later.saved, box, suffix);

    const inNewProcess = async (call, env) => {
      const fresh = await host(t, box, { env });
      const outcome = await fresh[call]();
      await fresh.end();
      return outcome;
    };
    const read = { whole: { sessions: later.whole.sessions }, code: 'DATABASE_OPEN_FAILED' };
    // A host may keep the index itself, through the connection that it read the earlier backup with.
    const calls = [
      ...Object.entries(hosts).map(([name, each]) => [
        name,
        () => each.read(),
        { ...read, held: [heldIndex, heldHere] },
      ]),
      ["a new process's read", () => inNewProcess('read'), { ...read, held: [heldIndex] }],
      [
        "another process's sync",
        () => inNewProcess('sync', emptyHome(box)),
        { whole: { completed: true }, code: 'SYNC_FAILED', held: [heldIndex] },
      ],
    ];
    for (const [name, call, { whole, code, held }] of calls) {
      const before = storeState(box.dbPath);
      const outcome = await call();
      const failed = failedByName(outcome, code, box.dbPath, held);
      assert.ok(
        failed || JSON.stringify(outcome) === JSON.stringify(whole),
        `${name} answered ${JSON.stringify(outcome)} while the reader lives, where the earlier backup holds ${earlier.whole.sessions} sessions and the later ${later.whole.sessions}`,
      );
      if (failed) assert.deepEqual(storeState(box.dbPath), before, `${name} failed and changed no file`);
    }

    await reader.kill();
    await hostsLetGo(t, box, hosts, later.whole, [heldIndex, heldHere]);
    await keepsTheBackupWhole(t, box, Object.values(hosts), later.whole);
  },
);

/** A call in another process as JavaScript text, on the store at `dbPath`, that answers as a host's calls do. */
const CALL_THERE = {
  'a read': (dbPath) =>
    `zarvick.listSessionCatalog({ dbPath: ${JSON.stringify(dbPath)}, limit: 1000 }).then(({ length }) => ({ sessions: length }))`,
  'a sync': (dbPath) => `zarvick.sync({ dbPath: ${JSON.stringify(dbPath)} }).then(({ completed }) => ({ completed }))`,
};

// The wait of a first connection for the keepers of another log's wal-index is the store's own: a process's calls on
// other stores go on meanwhile.
test(
  'a call on another store answers while the same process waits for the keepers of the wal-index beside a backup put back file first',
  BOUND,
  async (t) => {
    const box = sandbox(t);
    const { saved } = await backedUpThenMovedOn(t, box);
    const another = box.path('another/zarvick.db');
    await zarvick.sync({ dbPath: another });
    const { sessions } = storedCounts(another);

    moveBack(saved, box, '');
    const shell = connectedWriter(t, box.dbPath);
    await shell.run('SELECT count(*) FROM sessions;');
    moveBack(saved, box, '-wal');
    moveBack(saved, box, '.earlier-log');

    for (const [kind, whole] of [
      ['a read', { sessions }],
      ['a sync', { completed: true }],
    ]) {
      const body = `
        const order = [];
        const settled = (name, call) =>
          call.then((answer) => answer, ({ message }) => ({ error: message })).then((outcome) => {
            order.push(name);
            return outcome;
          });
        const waiting = settled('the store', ${CALL_THERE['a read'](box.dbPath)});
        // Well within the wait of that read, which lasts longer than a host keeps an idle connection.
        await new Promise((resolve) => setTimeout(resolve, 500));
        const elsewhere = settled('another store', ${CALL_THERE[kind](another)});
        const [here, there] = await Promise.all([waiting, elsewhere]);
        console.log(JSON.stringify({ order, here, there }));`;
      const { stdout, stderr } = await box.spawn(body).done;
      assert.match(stdout, /^\{.*\}\n$/, stderr);
      const { order, here, there } = JSON.parse(stdout);
      assert.deepEqual({ order, there }, { order: ['another store', 'the store'], there: whole }, kind);
      assert.ok(failedByName(here, 'DATABASE_OPEN_FAILED', box.dbPath), `the store answered ${JSON.stringify(here)}`);
    }
  },
);

/** Claude Code sessions named `${prefix}-${n}`, a turn each, up to `count`. */
function writeSessions(box, prefix, count) {
  for (let number = 0; number < count; number += 1) {
    transcript(`${prefix}-${number}`).user(`question ${prefix} ${number}`).assistant('answer').write(box);
  }
}

const CHECKPOINTS = ['PASSIVE', 'FULL', 'RESTART', 'TRUNCATE'];

// Where nothing was put back, the index that the hosts keep is always the log's, whatever empties or starts it over.
test('hosts that read all the time beside syncs and checkpoints of every kind never fail', BOUND, async (t) => {
  const box = sandbox(t);
  writeSessions(box, 'start', 3);
  await syncThere(box);
  const readers = [await host(t, box, { everyMs: 100 }), await host(t, box, { everyMs: 100 })];
  const syncer = await host(t, box);
  const ends = Date.now() + 4000;

  const syncs = [];
  const syncing = async () => {
    for (let round = 0; Date.now() < ends; round += 1) {
      writeSessions(box, `round-${round}`, 2);
      syncs.push(await syncer.sync());
    }
  };
  const checkpoints = [];
  const checkpointing = async () => {
    const run = promisify(execFile);
    for (let turn = 0; Date.now() < ends; turn += 1) {
      const mode = CHECKPOINTS[turn % CHECKPOINTS.length];
      const flags = ['-bail', '-json', '-cmd', '.timeout 30000', box.dbPath, `PRAGMA wal_checkpoint(${mode})`];
      const { stdout } = await run('sqlite3', flags, { env: { PATH: process.env.PATH } });
      checkpoints.push(`${mode} ${stdout.trim()}`);
      await sleep(50);
    }
  };
  await Promise.all([syncing(), checkpointing()]);
  await syncer.end();
  const reads = await Promise.all(readers.map((reader) => reader.end()));

  assert.ok(
    syncs.length >= 2 && checkpoints.length >= CHECKPOINTS.length,
    `${syncs.length} syncs, ${checkpoints.length} checkpoints`,
  );
  assert.deepEqual(
    syncs.filter(({ completed }) => completed !== true),
    [],
  );
  const stored = storedCounts(box.dbPath).sessions;
  for (const [number, answers] of reads.entries()) {
    const failed = answers.filter(({ sessions }) => sessions === undefined);
    assert.deepEqual(failed, [], `host ${number + 1} failed ${failed.length} of ${answers.length} reads`);
    const counts = answers.map(({ sessions }) => sessions);
    assert.ok(
      counts.every((count, at) => at === 0 || count >= counts[at - 1]) && counts.at(-1) <= stored,
      `host ${number + 1} read ${counts.join(' ')}; the store holds ${stored}`,
    );
  }
  assert.equal(stored, 3 + 2 * syncs.length);
  t.diagnostic(
    `${syncs.length} syncs, ${checkpoints.length} checkpoints, ${reads.map((answers) => answers.length).join(' and ')} reads`,
  );
});
