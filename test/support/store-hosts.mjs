// The store as other processes hold it: hosts of the module that keep it open, and what the sqlite3 command finds in it.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';

import { transcript } from '../fixtures/claude.mjs';
import { sqlite } from './sqlite.mjs';
import { coded, zarvick } from './zarvick.mjs';

/** Whether the process `pid` is stopped, as a signal stops it. */
export function isStopped(pid) {
  const status = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return status.slice(status.lastIndexOf(')') + 2).startsWith('T');
}

/**
 * Transcripts enough for a sync to last a while, whose rows fill a log of a few MiB: less than a sync empties. Written
 * again with more turns, each grows by the lines of those turns.
 */
export function writeTranscripts(box, count, turns = 4) {
  for (let number = 0; number < count; number += 1) {
    const chat = transcript(`busy-${number}`);
    for (let turn = 0; turn < turns; turn += 1) chat.user(`question ${turn} ${'word '.repeat(10)}`).assistant('answer');
    chat.write(box);
  }
}

export const integrity = (file, options) =>
  sqlite(file, 'PRAGMA integrity_check', options).map(({ integrity_check }) => integrity_check);

/** What the store holds, as the sqlite3 command reads it without writing: its events and its sessions. */
export const storedCounts = (file) =>
  sqlite(file, 'SELECT (SELECT count(*) FROM session_events) AS events, (SELECT count(*) FROM sessions) AS sessions', {
    readOnly: true,
  })[0];

/** What a store synced from scratch from the same home holds. */
export async function syncedFromScratch(box) {
  const whole = box.path('whole/zarvick.db');
  await zarvick.sync({ dbPath: whole });
  return storedCounts(whole);
}

/** The bytes of each of the store's files but the shared memory, which a connection may rebuild. */
export const storeFiles = (dbPath) =>
  Object.fromEntries(
    ['', '-wal', '.earlier-log'].map((suffix) => [suffix, fs.readFileSync(`${dbPath}${suffix}`).toString('base64')]),
  );

/** A sync in another process, which prints what it answered: "stored", or the message it rejected with. */
export const SYNC_THERE = "console.log(await zarvick.sync().then(() => 'stored', ({ message }) => message));";

/** A read and a sync here, and a sync in another process, fail with a message that ends in `found`; no file changes. */
export async function failsByNameChangingNothing(box, found) {
  const files = storeFiles(box.dbPath);
  const fails = (code) => coded(code, { test: (message) => message.endsWith(found) });
  await assert.rejects(zarvick.listSessionCatalog(), fails('DATABASE_OPEN_FAILED'));
  await assert.rejects(zarvick.sync(), fails('SYNC_FAILED'));
  const there = await box.spawn(SYNC_THERE).done;
  assert.ok(there.stdout.trim().endsWith(found), there.stdout + there.stderr);
  assert.deepEqual(storeFiles(box.dbPath), files, 'no file of the store changed');
}

/** Opens an export snapshot of the store and reads its first page: its connection stays open. */
const OPEN_SNAPSHOT = `
    const exported = async (request) => JSON.parse(await zarvick.historyExport(JSON.stringify(request)));
    const selection = { all_sources: true, kinds: ['history'], sources: [], sessions: [], excluded_sessions: [] };
    const limits = { max_batch_records: 1, max_batch_bytes: 1 << 20, max_scan_records: 10 };
    const now_ms = Date.now();
    const { cursor } = await exported({ operation: 'create_export', selection, limits, ttl_ms: 600_000, now_ms });
    await exported({ operation: 'export_page', cursor, now_ms });`;

/**
 * Starts a host in another process that opens an export snapshot of the store, which holds its connection, and waits.
 * `next()` has it make its next call, a catalog read, and answers how many sessions that call listed.
 */
export async function hostHoldingTheStore(t, box) {
  const body = `${OPEN_SNAPSHOT}
    console.log('open');
    await new Promise((resolve) => process.stdin.once('data', resolve));
    console.log((await zarvick.listSessionCatalog({ limit: 1000 })).length);
    process.exit(0);`;
  const host = box.spawn(body);
  t.after(() => host.child.kill('SIGKILL'));
  await once(host.child.stdout, 'data');
  return async () => {
    host.child.stdin.write('next\n');
    const { stdout, stderr } = await host.done;
    assert.match(stdout, /^open\n\d+\n$/, stderr);
    return Number(stdout.split('\n')[1]);
  };
}

/**
 * A process of the module that makes a call each time it is asked to, and answers its outcome: `{ sessions }` for a
 * catalog read, `{ completed }` for a sync, or `{ error }`, the message that the call rejected with. Until then it has
 * made none, unless `snapshot` has it open an export snapshot first, whose connection it keeps until a call of its own
 * claims another file at the path, or `everyMs` has it read the catalog that often from its start, as an assistant's
 * window does; `end()` answers the outcomes of those reads, and `hold()` answers once they wait, until `goOn()`. `env`
 * is added to the box's environment.
 */
export async function host(t, box, { env = {}, snapshot = false, everyMs = 0 } = {}) {
  const body = `
    const outcome = (call, answer) => call.then(answer, ({ message }) => ({ error: message }));
    const calls = {
      read: () => outcome(zarvick.listSessionCatalog({ limit: 1000 }), ({ length }) => ({ sessions: length })),
      sync: () => outcome(zarvick.sync(), ({ completed }) => ({ completed })),
    };
    const print = (line) => process.stdout.write(JSON.stringify(line) + '\\n');
    ${snapshot ? OPEN_SNAPSHOT : ''}
    let reading = ${everyMs} > 0;
    let inFlight = null;
    let held = null;
    let release = null;
    const read = async () => {
      await held;
      inFlight = calls.read();
      print({ every: await inFlight });
      if (reading) setTimeout(read, ${everyMs});
    };
    calls.hold = async () => {
      held = new Promise((resolve) => (release = resolve));
      await inFlight;
      return { held: true };
    };
    calls.goOn = async () => {
      held = null;
      release?.();
      return { going: true };
    };
    if (reading) await read();
    print({ ready: true });
    require('node:readline').createInterface({ input: process.stdin }).on('line', async (line) => {
      if (line === 'end') {
        reading = false;
        print({ ended: true });
        process.exit(0);
      }
      print({ answer: await calls[line]() });
    });`;
  const { child, done } = box.spawn(body, env);
  t.after(() => child.kill('SIGKILL'));
  const lines = [];
  let waiting = null;
  let partial = '';
  child.stdout.on('data', (chunk) => {
    const text = partial + chunk;
    const whole = text.split('\n');
    partial = whole.pop();
    lines.push(...whole.map((line) => JSON.parse(line)));
    waiting?.();
  });
  const next = async (key) => {
    for (;;) {
      const at = lines.findIndex((line) => key in line);
      if (at >= 0) return lines.splice(at, 1)[0][key];
      const ended = done.then(({ code, signal, stderr }) => `ended (${code ?? signal}): ${stderr}`);
      const more = new Promise((resolve) => (waiting = resolve));
      const reason = await Promise.race([more, ended]);
      if (typeof reason === 'string') throw new Error(`the host ${reason}`);
    }
  };
  await next('ready');
  const call = (name) => {
    child.stdin.write(`${name}\n`);
    return next('answer');
  };
  return {
    pid: child.pid,
    read: () => call('read'),
    sync: () => call('sync'),
    hold: () => call('hold'),
    goOn: () => call('goOn'),
    /** The catalog reads that it made of itself, so far. */
    reads: () => lines.filter((line) => 'every' in line).map(({ every }) => every),
    async end() {
      child.stdin.write('end\n');
      await next('ended');
      await done;
      return lines.filter((line) => 'every' in line).map(({ every }) => every);
    },
  };
}
