// The host may end at any moment, and may run for ever.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { test } from 'node:test';

import { seedSources } from '../support/every-source.mjs';
import { sandbox } from '../support/sandbox.mjs';
import { assertIntact, EFFORT, forEachCase } from '../support/soundness.mjs';
import { modulePath, zarvick } from '../support/zarvick.mjs';

const EXPORT_REQUEST = JSON.stringify({
  operation: 'create_export',
  selection: { all_sources: true, sources: [], sessions: [], kinds: ['session'], excluded_sessions: [] },
  limits: { max_batch_records: 1, max_batch_bytes: 65_536, max_scan_records: 1 },
  ttl_ms: 600_000,
  now_ms: Date.now(),
});

/** Holds the store's write lock until the test ends. */
async function lockStore(t, box) {
  const holder = spawn('sqlite3', [box.dbPath]);
  t.after(() => holder.kill());
  holder.stdin.write('BEGIN IMMEDIATE; SELECT 1;\n');
  await once(holder.stdout, 'data');
}

/** What is under way, as code, and what must be set up for it. */
const ACTIVITIES = {
  'a sync': { start: 'zarvick.sync({ dbPath: `${process.env.HOME}/stores/${process.pid}/zarvick.db` })' },
  'a busy wait': { start: 'zarvick.discoverSessions()', setUp: lockStore },
  'an open export': { start: `await zarvick.historyExport(${JSON.stringify(EXPORT_REQUEST)})` },
};

const ENDINGS = {
  'the process exits': (start, delay) => `${start}; setTimeout(() => process.exit(0), ${delay});`,
  'a worker is terminated': (start, delay) => {
    const script = `const zarvick = require(${JSON.stringify(modulePath)});
      (async () => { ${start}; require('node:worker_threads').parentPort.postMessage('started'); })();`;
    return `const worker = new (require('node:worker_threads').Worker)(${JSON.stringify(script)}, { eval: true });
      worker.once('message', () => setTimeout(() => worker.terminate(), ${delay}));`;
  },
};

for (const [activity, { start, setUp }] of Object.entries(ACTIVITIES)) {
  for (const [ending, body] of Object.entries(ENDINGS)) {
    test(`${ending} during ${activity}`, async (t) => {
      const box = sandbox(t);
      seedSources(box);
      await zarvick.migrateStore();
      await setUp?.(t, box);
      await forEachCase(
        Array.from({ length: 4 * EFFORT }, (_, index) => (index * 23) % 200),
        async (delay) => {
          assert.deepEqual(await box.spawn(body(start, delay)).done, { code: 0, signal: null, stdout: '', stderr: '' });
        },
      );
    });
  }
}

test("a terminated worker's sync lets go of the store at its next cancellation point", async (t) => {
  const box = sandbox(t);
  seedSources(box, ['claude']);
  await zarvick.migrateStore();
  // The worker's sync waits for this writer, holding the sync lock, until it gives up after half a minute.
  await lockStore(t, box);
  const lockPath = `${box.dbPath}.sync.lock`;
  const { stdout, stderr } = await box.spawn(
    `const fs = require('node:fs');
    // Read from the kernel's table of locks: a probe that took the lock to see would make a sync that came meanwhile
    // skip.
    const held = () => {
      const inode = fs.statSync(${JSON.stringify(lockPath)}, { throwIfNoEntry: false })?.ino;
      const locks = fs.readFileSync('/proc/locks', 'utf8').split('\\n').map((line) => line.split(/\\s+/));
      const isHeld = ([, kind, , mode, , file]) => kind === 'FLOCK' && mode === 'WRITE' && file?.endsWith(':' + inode);
      return locks.some(isHeld);
    };
    const until = async (wanted, bound) => {
      const start = Date.now();
      while (held() !== wanted && Date.now() - start < bound) await new Promise((done) => setTimeout(done, 20));
      return held() === wanted;
    };
    const script = 'require(' + ${JSON.stringify(JSON.stringify(modulePath))} + ').sync()';
    const worker = new (require('node:worker_threads').Worker)(script, { eval: true });
    const taken = await until(true, 10_000);
    await worker.terminate();
    console.log(JSON.stringify({ taken, released: await until(false, 5_000) }));`,
  ).done;
  assert.equal(stderr, '');
  assert.deepEqual(JSON.parse(stdout), { taken: true, released: true });
});

test('10,000 calls leak no descriptors, threads or memory', async (t) => {
  const box = sandbox(t);
  seedSources(box, ['claude']);
  const { stdout, stderr } = await box.spawn(
    `const fs = require('node:fs');
    const calls = [
      () => zarvick.sync(),
      () => zarvick.hydrateSession({ source: 'claude', sessionId: 'claude-seed' }),
      () => zarvick.search('formatter'),
      () => zarvick.sessionStoreCall('changes', '{"limit":5}'),
      () => zarvick.getSessionEventsPage('claude-seed'),
      ...Array(15).fill(() => zarvick.recent({ limit: 0 }).catch(() => {})),
    ];
    async function usageAfter(count) {
      for (let index = 0; index < count; index++) await calls[index % calls.length]();
      await new Promise(setImmediate);
      gc();
      const held = process.memoryUsage.rss() - process.memoryUsage().heapTotal;
      return { descriptors: fs.readdirSync('/proc/self/fd').length, threads: fs.readdirSync('/proc/self/task').length, held };
    }
    const threadsBefore = fs.readdirSync('/proc/self/task').length;
    // The first few thousand calls fill the caches and pools that later ones reuse.
    console.log(JSON.stringify([{ threads: threadsBefore }, await usageAfter(3000), await usageAfter(10_000)]));`,
    // A sanitizer would otherwise keep freed memory aside.
    { NODE_OPTIONS: '--expose-gc', ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` },
  ).done;
  assert.equal(stderr, '');

  const [before, warm, later] = JSON.parse(stdout);
  assert.equal(later.descriptors, warm.descriptors);
  // Calls made one after another, however late the system lets a call's thread run on once it has answered, need one
  // thread of the module's; a few more come and go, as the one that closes idle read connections does.
  assert.ok(warm.threads <= before.threads + 4, stdout);
  assert.ok(later.threads <= warm.threads + 4, stdout);
  assert.ok(later.held - warm.held < 32 * 2 ** 20, stdout);
  assertIntact(box.dbPath);
});
