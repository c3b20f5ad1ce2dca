// The module as its host sees it: exports, threads, and ends that come in the middle of a call.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { storeWith } from './support/rows.mjs';
import { modulePath, zarvick } from './support/zarvick.mjs';

const CLEAN_EXIT = { code: 0, signal: null, stdout: '', stderr: '' };

/** The source text of an expression that starts a worker thread, where `zarvick` is the module. */
function worker(body) {
  const script = `const zarvick = require(${JSON.stringify(modulePath)});
    const { parentPort } = require('node:worker_threads');
    (async () => { ${body} })();`;
  return `new (require('node:worker_threads').Worker)(${JSON.stringify(script)}, { eval: true })`;
}

/** A store that needs a migration. */
async function staleStore(t) {
  const box = await storeWith(t, { history: [{}] });
  box.sql('DROP INDEX idx_sessions_raw_path');
  return box;
}

/** Holds the store's write lock from another process, until the test ends. */
async function lockStore(t, box) {
  const holder = spawn('sqlite3', [box.dbPath]);
  t.after(() => holder.kill());
  holder.stdin.write("BEGIN IMMEDIATE; SELECT 'locked';\n");
  await once(holder.stdout, 'data');
  return holder;
}

test('the module tells its profile and contract', () => {
  assert.equal(zarvick.nativeBuildProfile('ignored'), 'release');
  assert.equal(zarvick.nativeContractVersion(), 29);
});

test('the library exports nothing but the Node-API entry points', () => {
  const library = fileURLToPath(new URL('../build/zarvick.node', import.meta.url));
  const symbols = execFileSync('nm', ['-D', '--defined-only', '--format=just-symbols', library], { encoding: 'utf8' });
  assert.deepEqual(symbols.trim().split('\n').sort(), [
    'napi_register_module_v1',
    'node_api_module_get_api_version_v1',
  ]);
});

test('more calls than there are threads all answer', async (t) => {
  await storeWith(t, { history: [{}] });
  const answers = await Promise.all(Array.from({ length: 600 }, () => zarvick.recent()));
  assert.ok(answers.every((entries) => entries.length === 1));
});

test('calls that wait for a busy store hold up neither reads nor libuv', async (t) => {
  const box = await staleStore(t);
  const holder = await lockStore(t, box);
  const migrations = Array.from({ length: 8 }, () => zarvick.migrateStore());
  assert.equal((await zarvick.recent()).length, 1);
  await fs.stat(box.dbPath);
  holder.stdin.end();
  await Promise.all(migrations);
});

test('worker threads call the module, and may be terminated in the middle of calls', async (t) => {
  const box = await storeWith(t, { history: Array(200).fill({}) });
  const busyWorker = worker(`
    const loop = async () => { for (;;) await zarvick.recent({ limit: 200 }); };
    for (let i = 0; i < 8; i++) loop();
    parentPort.postMessage((await zarvick.stats()).total);`);
  const { done } = box.spawn(`
    for (let round = 0; round < 10; round++) {
      const thread = ${busyWorker};
      require('node:assert').deepStrictEqual(await require('node:events').once(thread, 'message'), [200]);
      await thread.terminate();
    }
    await zarvick.stats();`);
  assert.deepEqual(await done, CLEAN_EXIT);
});

test('neither a worker thread nor the process waits for a blocked call to end', async (t) => {
  const box = await staleStore(t);
  await lockStore(t, box);
  const { done } = box.spawn(`
    const thread = ${worker('zarvick.migrateStore(); parentPort.postMessage(await zarvick.recent());')};
    await require('node:events').once(thread, 'message');
    await thread.terminate();
    zarvick.migrateStore().finally(() => console.log('settled'));
    for (let i = 0; i < 50; i++) zarvick.search('prompt');
    await zarvick.recent();
    process.exit(0);`);
  assert.deepEqual(await done, CLEAN_EXIT);
});

test('the first migration listener stays, and does not keep the process alive', async (t) => {
  const box = await staleStore(t);
  const { done } = box.spawn(`
    console.log(zarvick.onStoreMigration((...event) => console.log(event.join(' '))));
    console.log(zarvick.onStoreMigration(() => console.log('second')));
    await zarvick.migrateStore();
    await zarvick.migrateStore();
    await zarvick.migrateStore(${JSON.stringify(box.path('new.db'))});`);
  const stdout = `true\nfalse\nstarted ${box.dbPath}\nfinished ${box.dbPath}\n`;
  assert.deepEqual(await done, { ...CLEAN_EXIT, stdout });
});

test('what the listener throws is an uncaught exception, and the migration goes on', async (t) => {
  const box = await staleStore(t);
  const { done } = box.spawn(`
    process.on('uncaughtException', (error) => console.log(error.message));
    zarvick.onStoreMigration((phase) => { throw new Error(phase); });
    await zarvick.migrateStore();
    await zarvick.recent();`);
  assert.deepEqual(await done, { ...CLEAN_EXIT, stdout: 'started\nfinished\n' });
});

test('a listener whose worker thread has ended is not called', async (t) => {
  const box = await staleStore(t);
  const { done } = box.spawn(`
    await require('node:events').once(${worker("zarvick.onStoreMigration(() => console.log('called'));")}, 'exit');
    await zarvick.migrateStore();
    console.log(zarvick.onStoreMigration(() => {}));`);
  assert.deepEqual(await done, { ...CLEAN_EXIT, stdout: 'false\n' });
});
