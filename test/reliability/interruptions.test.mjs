// Work is killed, or its writes fail, at one point after another. The store stays intact, and doing the work again
// ends with the content of a run that was never disturbed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { constants } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { transcript } from '../fixtures/claude.mjs';
import { conversation, header, message, writeSession } from '../fixtures/pi.mjs';
import { SEEDS, seedSources } from '../support/every-source.mjs';
import { Random } from '../support/random.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { shimEnvironment } from '../support/shim.mjs';
import { assertContent, assertIntact, contentOf, EFFORT, forEachCase, SEED } from '../support/soundness.mjs';
import { sqlite } from '../support/sqlite.mjs';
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
