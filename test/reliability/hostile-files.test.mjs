// Every source's files are damaged at random. Nothing crashes or hangs, an undamaged source is still synced, and no
// assistant's file is touched.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';

import { filesUnder, SEEDS, seedSources } from '../support/every-source.mjs';
import { mutateFile } from '../support/mutations.mjs';
import { Random } from '../support/random.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertIntact, EFFORT, SEED } from '../support/soundness.mjs';
import { zarvick } from '../support/zarvick.mjs';

const ROUNDS = Math.ceil(20 * EFFORT);
const SESSION_READS = [
  'getSessionUsage',
  'getSessionRequestsPage',
  'getSessionUserTurnsPage',
  'getSessionToolCallsPage',
];

/** Reading a database in write-ahead mode makes SQLite create its empty log and its index. */
function versionsOf(directory) {
  const files = filesUnder(directory).filter((file) => !/-(wal|shm)$/.test(file));
  return files.map((file) => `${file} ${fs.statSync(file, { bigint: true }).ctimeNs}`);
}

/** Writes the source's fixture and answers the contents of its files by path. */
function seedFiles(box, source) {
  const others = filesUnder(box.home);
  const [session] = seedSources(box, [source]);
  const files = filesUnder(box.home).filter((file) => !others.includes(file));
  return { session, originals: new Map(files.map((file) => [file, fs.readFileSync(file)])) };
}

function restore(box, file, bytes) {
  for (const suffix of ['', '-wal', '-shm']) fs.rmSync(file + suffix, { recursive: true, force: true });
  box.write(file, bytes);
}

async function assertAnswers(call) {
  await call.catch((error) => assert.match(error.message, /^TOVANIHISTORY_NATIVE::(?!WORKER_FAILED)/));
}

for (const source of SEEDS.keys()) {
  test(`damaged files of ${source} cost only themselves`, async (t) => {
    const stores = sandbox(t);
    const box = sandbox(t);
    const [witness] = seedSources(box, [source === 'claude' ? 'pi' : 'claude']);
    const { session, originals } = seedFiles(box, source);
    const random = new Random(SEED);

    for (let round = 0; round < ROUNDS; round++) {
      // A store meets a few damaged versions in a row, the first of them with no earlier rows to fall back on.
      if (round % 4 === 0) process.env.ZARVICK_DB = stores.path(`${round}/zarvick.db`);
      const file = random.pick([...originals.keys()]);
      const damage = `round ${round}: ${file} ${mutateFile(file, random)}`;
      const before = versionsOf(box.home);

      await assert.doesNotReject(zarvick.sync(), damage);
      await assert.doesNotReject(zarvick.discoverSessions(), damage);
      await assertAnswers(zarvick.hydrateSession(session));
      for (const read of SESSION_READS) await assert.doesNotReject(zarvick[read](source, session.sessionId), damage);

      assert.notDeepEqual(
        (await zarvick.getSessionEventsPage(witness.sessionId, { source: witness.source })).events,
        [],
        damage,
      );
      assert.deepEqual(versionsOf(box.home), before, damage);
      restore(box, file, originals.get(file));
      if (round % 4 !== 3) continue;
      assertIntact(process.env.ZARVICK_DB);
      stores.remove(String(round - 3));
    }
  });
}

test('a pipe in place of a database, or of its journal, blocks nothing', { timeout: 120_000 }, async (t) => {
  for (const suffix of ['', '-journal']) {
    const box = sandbox(t);
    const { session, originals } = seedFiles(box, 'goose');
    const [database] = originals.keys();
    if (suffix === '') box.remove(database);
    execFileSync('mkfifo', [database + suffix]);

    const { stderr } = await box.spawn('await zarvick.sync(); await zarvick.discoverSessions();').done;
    assert.match(stderr, /is not a regular file/);
    assert.deepEqual(await zarvick.getSession(session.sessionId), []);
  }
});
