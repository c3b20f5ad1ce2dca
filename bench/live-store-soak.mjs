// `node bench/live-store-soak.mjs [seconds]`: for that long (60 s by default), the store at a path is renamed over,
// deleted, and copied over in place, while syncs run on it and worker threads read it and page export snapshots of it,
// in a throwaway home with an emptied environment. It prints what every kind of call answered, the longest call of
// each, and the checks of the store after each sync: no malformed store, no answer that mixes two stores' rows, no
// crash. ZARVICK_TEST_MODULE names another build to try. ZARVICK_SOAK_READERS and ZARVICK_SOAK_PAGERS set the number of
// each kind of worker (4); ZARVICK_SOAK_DURING and ZARVICK_SOAK_ACTIONS list, comma-separated, what may be done to the
// store during a sync (rename, delete, none) and between syncs (rename, delete, copy). ZARVICK_SOAK_HELD adds that many
// rounds of a phase of its own, in which another process reads the earlier file across a sync (see `heldRound`), and
// ZARVICK_SOAK_BETWEEN as many of one in which such a read outlives a sync and a store is renamed in after it
// (`betweenRound`).
//
// Every check that another process's `sqlite3` does not answer `ok` is recorded with its phase, what SQLite's log said,
// the state beside the store (the wal-index header in `-shm`, the log's size and header, the note, the processes that
// hold locks on `-shm`), how long until the check passed, and which rows, of those that the path should hold by then,
// it lacked: the prompts of a store renamed in, and after a sync that kept its file, every session of the home with as
// many events as a sync into a store of its own stores.
//
// The two stores that take turns at the path hold 400 prompts each, named after the store ("a-17", "b-3"), so that an
// answer mixes two files when it holds prompts of both. A copy written over the store in place, which keeps its file,
// is not seen by an open snapshot (docs/reliability.md): mixed answers of a snapshot that was open across one are
// counted apart. No in-place copy is made while a sync writes the file, since two writers of one file corrupt it
// whatever they are. The rows of "b" have higher row ids than those of "a", so that such a snapshot may be led back
// among rows it has answered; each snapshot is paged to its end, and one that has not ended within twice the pages
// that the rows of both stores fill counts as an export that never ends.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

const SELF = fileURLToPath(import.meta.url);
const ROOT = path.resolve(path.dirname(SELF), '..');
const MODULE = process.env.ZARVICK_TEST_MODULE ?? ROOT;
const READERS = Number(process.env.ZARVICK_SOAK_READERS ?? 4);
const PAGERS = Number(process.env.ZARVICK_SOAK_PAGERS ?? 4);
const PROMPTS = 400;

if (!process.env.ZARVICK_SOAK_HOME) {
  const home = fs.mkdtempSync(path.join(fs.realpathSync(os.tmpdir()), 'zarvick-soak-'));
  const env = { PATH: process.env.PATH, HOME: home, ZARVICK_SOAK_HOME: home, ZARVICK_TEST_MODULE: MODULE };
  for (const name of ['ACTIONS', 'DURING', 'READERS', 'PAGERS'].map((kind) => `ZARVICK_SOAK_${kind}`)) {
    if (process.env[name]) env[name] = process.env[name];
  }
  for (const name of ['ZARVICK_SOAK_HELD', 'ZARVICK_SOAK_BETWEEN'])
    if (process.env[name]) env[name] = process.env[name];
  const child = spawnSync(process.execPath, [SELF, ...process.argv.slice(2)], { env, stdio: 'inherit' });
  fs.rmSync(home, { recursive: true, force: true });
  if (child.signal) console.log(`crashed: ${child.signal}`);
  process.exit(child.status ?? 1);
}

const { createRequire } = await import('node:module');
const zarvick = createRequire(import.meta.url)(MODULE);
const { transcript } = await import('../test/fixtures/claude.mjs');
const { Sandbox } = await import('../test/support/sandbox.mjs');
const { sqlite } = await import('../test/support/sqlite.mjs');
const { inserts, promptRows } = await import('../test/support/rows.mjs');

const seconds = Number(process.argv[2] ?? 60);
const box = new Sandbox();
box.home = process.env.ZARVICK_SOAK_HOME;
const store = box.path('store/zarvick.db');
fs.mkdirSync(path.dirname(store), { recursive: true });

for (let number = 0; number < 40; number += 1) {
  const chat = transcript(`soak-${number}`);
  for (let turn = 0; turn < 4; turn += 1) chat.user(`question ${turn} ${'word '.repeat(60)}`).assistant('answer');
  chat.write(box);
}
const originals = {};
for (const label of ['a', 'b']) {
  originals[label] = box.path(`${label}.db`);
  await zarvick.migrateStore(originals[label]);
  const prompts = Array.from({ length: PROMPTS }, (_, number) => `${label}-${number}`);
  const firstId = label === 'a' ? 1 : 10_001;
  sqlite(originals[label], inserts({ history: promptRows(...prompts).map((row, n) => ({ ...row, id: firstId + n })) }));
}

/** What every kind of call answered: counts by outcome, and the longest call. */
const tally = {};
function note(kind, outcome, ms) {
  const entry = (tally[kind] ??= { outcomes: {}, longestMs: 0 });
  entry.outcomes[outcome] = (entry.outcomes[outcome] ?? 0) + 1;
  entry.longestMs = Math.max(entry.longestMs, ms);
}

/** The labels of the stores whose prompts an answer holds. */
const labelsOf = (prompts) =>
  [...new Set(prompts.filter((prompt) => /^[ab]-\d+$/.test(prompt)).map((prompt) => prompt[0]))].sort();

function outcomeOf(error) {
  const message = error.message.replace(/^TOVANIHISTORY_NATIVE::/, '');
  if (/malformed/.test(message)) return 'failed: malformed';
  if (/another file has taken the place of its store/.test(message)) return 'failed: snapshot closed by name';
  if (/rows came out of order/.test(message)) return 'failed: snapshot broken by name';
  if (/the log there still holds what was written to the earlier file/.test(message))
    return 'failed: earlier log by name';
  if (/calls on the earlier file have not ended|database is locked|busy/.test(message)) return 'failed: busy';
  // Apart from the store going away, which may answer so too: every read answers so while the log is shorter than the
  // wal-index that this process's connections keep, as after a read found an in-place copy's file empty.
  if (/disk I\/O/.test(message)) return 'failed: disk I/O error';
  if (/went away|no such table|repeatedly replaced|unable to open/.test(message)) {
    return 'failed: store went away';
  }
  return `failed: ${message.slice(0, 90)}`;
}

// The workers share a counter of in-place copies with the main thread, to tell a snapshot that was open across one.
const copies = new Int32Array(new SharedArrayBuffer(8));
const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const zarvick = require(workerData.module);
const copies = new Int32Array(workerData.copies);
const results = [];
let running = true;
parentPort.on('message', () => (running = false));
const labelsOf = (prompts) => [...new Set(prompts.filter((prompt) => /^[ab]-\\d+$/.test(prompt)).map((prompt) => prompt[0]))].sort();
const timed = async (call) => {
  const started = Date.now();
  try {
    return { value: await call(), ms: Date.now() - started };
  } catch (error) {
    return { error: error.message, ms: Date.now() - started };
  }
};
async function read() {
  const copiesAtStart = Atomics.load(copies, 0);
  const { value, error, ms } = await timed(() => zarvick.recent({ dbPath: workerData.store, limit: 1000 }));
  const acrossCopy = Atomics.load(copies, 0) !== copiesAtStart;
  results.push({ kind: 'read', error, ms, labels: value && labelsOf(value.map(({ prompt }) => prompt)), acrossCopy });
}
async function page() {
  const exported = async (request) => JSON.parse(await zarvick.historyExport(JSON.stringify(request), workerData.store));
  const selection = { all_sources: true, kinds: ['history'], sources: [], sessions: [], excluded_sessions: [] };
  const limits = { max_batch_records: 25, max_batch_bytes: 1 << 20, max_scan_records: 25 };
  const copiesAtOpen = Atomics.load(copies, 0);
  const opened = await timed(() =>
    exported({ operation: 'create_export', selection, limits, ttl_ms: 60_000, now_ms: Date.now() }),
  );
  results.push({ kind: 'export open', error: opened.error, ms: opened.ms });
  if (!opened.value) return;
  const prompts = [];
  const end = { kind: 'export end', error: 'never ended', ms: 0 };
  for (let cursor = opened.value.cursor, pages = 0; pages < workerData.pageCap; pages += 1) {
    const { value, error, ms } = await timed(() => exported({ operation: 'export_page', cursor, now_ms: Date.now() }));
    const acrossCopy = Atomics.load(copies, 0) !== copiesAtOpen;
    if (value) prompts.push(...value.records.map(({ payload }) => payload.prompt));
    results.push({ kind: 'export page', error, ms, labels: value && labelsOf(prompts), acrossCopy });
    end.ms += ms;
    if (!value?.next_cursor) {
      end.error = error;
      break;
    }
    cursor = value.next_cursor;
  }
  results.push(end);
  await exported({ operation: 'close_export', snapshot_id: opened.value.snapshot_id }).catch(() => {});
}
(async () => {
  const work = workerData.role === 'reader' ? read : page;
  while (running) await work();
  parentPort.postMessage(results);
})();
`;

function startWorker(role) {
  // Every page but the last scans 25 rows, each after those before, of the two stores' rows and the few that a sync
  // adds: an export that has not ended within twice as many pages as the stores' rows fill never ends.
  const pageCap = 2 * Math.ceil((2 * PROMPTS) / 25);
  const workerData = { role, module: MODULE, store, copies: copies.buffer, pageCap };
  const worker = new Worker(WORKER, { eval: true, workerData });
  const results = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => code !== 0 && reject(new Error(`a worker exited with ${code}`)));
  });
  return { worker, results };
}

/** Puts a fresh copy of a store at the path by renaming it there, as a backup is put back. */
function renameOver(label) {
  fs.copyFileSync(originals[label], `${store}.next`);
  fs.renameSync(`${store}.next`, store);
  copiedOver = false;
  expected = { prompts: label };
}

function remove() {
  const suffixes = Math.random() < 0.5 ? ['', '-wal', '-shm'] : [''];
  for (const suffix of suffixes) fs.rmSync(store + suffix, { force: true });
  copiedOver = false;
  expected = null;
}

// From an in-place copy until the next file takes the path, the store may be read with the log of its earlier content.
let copiedOver = false;

function copyInPlace(label) {
  fs.copyFileSync(originals[label], store);
  Atomics.add(copies, 0, 1);
  copiedOver = true;
  expected = null;
}

const integrity = { checked: 0, malformed: [], unreadable: [], afterCopy: 0 };
/** Checks that did not answer `ok`, each with what was found beside the store and how it ended. */
const failedChecks = [];
const CHECK_RETRY_MS = 10_000;

/** Another process's check of the store at the path: its answer, and the lines that SQLite logged meanwhile. */
function integrityAnswer() {
  const check = spawnSync(
    'sqlite3',
    ['-cmd', '.timeout 30000', '-cmd', '.log stderr', store, 'PRAGMA integrity_check'],
    { encoding: 'utf8', env: { PATH: process.env.PATH } },
  );
  const errors = check.stderr.split('\n').filter(Boolean);
  const logged = errors.filter((line) => /^\(\d+\) /.test(line));
  const answer = [check.stdout.trim(), ...errors.filter((line) => !logged.includes(line))].filter(Boolean).join('\n');
  return { answer, logged };
}

// What the file at the path should hold, where the soak knows: a copy renamed in holds its store's prompts, and a sync
// that resolved while the path kept its file stored every session of the home, with each event, in it.
let expected = null;
/** Every session of the home, with its number of events, as a sync into a store of its own stores them. */
let homeSessions = new Map();
const reference = box.path('reference/zarvick.db');

const readRows = (file, sql) => sqlite(file, sql, { readOnly: true });

const EVENTS_BY_SESSION = `SELECT s.session_id AS id, (SELECT count(*) FROM session_events e
  WHERE e.source = s.source AND e.session_id = s.session_id) AS events FROM sessions s`;
const sessionsOf = (file) => new Map(readRows(file, EVENTS_BY_SESSION).map(({ id, events }) => [id, events]));

async function learnHome() {
  await zarvick.sync({ dbPath: reference });
  homeSessions = sessionsOf(reference);
}

/** What of `expected` the store at the path lacks, once it reads. */
function missingRows(wanted) {
  if (!wanted) return 'not known';
  const missing = [];
  if (wanted.prompts) {
    const [{ count }] = readRows(
      store,
      `SELECT count(*) AS count FROM history WHERE prompt GLOB '${wanted.prompts}-*'`,
    );
    if (count < PROMPTS) missing.push(`${PROMPTS - count} of ${PROMPTS} prompts of "${wanted.prompts}"`);
  }
  if (wanted.sessions) {
    const held = sessionsOf(store);
    let sessions = 0;
    let events = 0;
    for (const [id, count] of wanted.sessions) {
      if (!held.has(id)) sessions += 1;
      events += Math.max(0, count - (held.get(id) ?? 0));
    }
    if (sessions > 0 || events > 0)
      missing.push(`${sessions} sessions and ${events} events of ${wanted.sessions.size}`);
  }
  return missing.length === 0 ? 'none missing' : `missing ${missing.join(', ')}`;
}

// Read by another process: a descriptor that this process opened and closed on -shm would end every lock that its
// connections hold there.
const INSPECT = `
const fs = require('node:fs');
const [store, soakPid] = process.argv.slice(1);
const read = (file) => { try { return fs.readFileSync(file); } catch { return null; } };
const inode = (file) => fs.statSync(file, { throwIfNoEntry: false })?.ino;
const little = require('node:os').endianness() === 'LE';
const u32 = (bytes, at) => (little ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
const u16 = (bytes, at) => (little ? bytes.readUInt16LE(at) : bytes.readUInt16BE(at));
const hex = (n) => n.toString(16).padStart(8, '0');
function indexHeader(bytes, at) {
  const size = u16(bytes, at + 14);
  return { version: u32(bytes, at), change: u32(bytes, at + 8), init: bytes[at + 12], pageSize: size === 1 ? 65536 : size,
    frames: u32(bytes, at + 16), pages: u32(bytes, at + 20), salts: [hex(u32(bytes, at + 32)), hex(u32(bytes, at + 36))] };
}
function index(bytes) {
  if (!bytes) return null;
  if (bytes.length < 136) return { bytes: bytes.length };
  const marks = Array.from({ length: 5 }, (_, n) => u32(bytes, 100 + 4 * n));
  return { bytes: bytes.length, ...indexHeader(bytes, 0), copiesAgree: bytes.subarray(0, 48).equals(bytes.subarray(48, 96)),
    backfilled: u32(bytes, 96), readMarks: marks };
}
function log(bytes) {
  if (!bytes) return null;
  if (bytes.length < 32) return { bytes: bytes.length };
  const pageSize = bytes.readUInt32BE(8);
  return { bytes: bytes.length, magic: hex(bytes.readUInt32BE(0)), pageSize, checkpoints: bytes.readUInt32BE(12),
    salts: [hex(bytes.readUInt32BE(16)), hex(bytes.readUInt32BE(20))],
    frames: pageSize > 0 ? Math.floor((bytes.length - 32) / (pageSize + 24)) : 0 };
}
function locks(ino) {
  if (ino === undefined) return [];
  const lines = (read('/proc/locks') ?? '').toString().split('\\n');
  const held = [];
  for (const line of lines) {
    const words = line.trim().split(/\\s+/);
    if (words.length < 8 || words[1] !== 'POSIX' || Number(words[5].split(':')[2]) !== ino) continue;
    const pid = Number(words[4]);
    const name = pid === Number(soakPid) ? 'soak' : (read('/proc/' + pid + '/comm') ?? '?').toString().trim();
    held.push(name + ' ' + pid + ' ' + words[3] + ' ' + words[6] + (words[7] === words[6] ? '' : '-' + words[7]));
  }
  return held;
}
const note = read(store + '.earlier-log');
const shm = read(store + '-shm');
const head = read(store)?.subarray(0, 100);
console.log(JSON.stringify({
  file: inode(store), pages: head && head.length >= 32 ? head.readUInt32BE(28) : null,
  index: index(shm), log: log(read(store + '-wal')), note: note && note.toString().trim(),
  locks: locks(inode(store + '-shm')), logInode: inode(store + '-wal'), indexInode: inode(store + '-shm'),
}));
`;

function besideStore() {
  const inspect = spawnSync(process.execPath, ['-e', INSPECT, store, String(process.pid)], {
    encoding: 'utf8',
    env: { PATH: process.env.PATH },
  });
  try {
    return JSON.parse(inspect.stdout);
  } catch {
    return { unreadable: inspect.stderr.trim().slice(0, 200) };
  }
}

/** Answers whether the store at the path, if any, passes the check; records a check that does not. */
async function checkStore(phase) {
  if (!fs.existsSync(store)) return true;
  integrity.checked += 1;
  const { answer, logged } = integrityAnswer();
  if (answer === 'ok') return true;
  if (/malformed|never used|invalid page|btreeInitPage|wrong # of entries/.test(answer)) {
    if (copiedOver) integrity.afterCopy += 1;
    else integrity.malformed.push(answer.slice(0, 200));
  } else {
    integrity.unreadable.push(answer.slice(0, 200));
  }
  const failed = {
    phase,
    at: Date.now(),
    answer: answer.slice(0, 200),
    logged: logged.slice(0, 4),
    beside: besideStore(),
  };
  const wanted = expected;
  const started = Date.now();
  failed.checks = 1;
  failed.passedAfterMs = null;
  while (Date.now() - started < CHECK_RETRY_MS) {
    await sleep(20);
    failed.checks += 1;
    const again = integrityAnswer().answer;
    if (again === 'ok') {
      failed.passedAfterMs = Date.now() - started;
      break;
    }
    failed.lastAnswer = again.slice(0, 200);
  }
  try {
    failed.rows = failed.passedAfterMs === null ? 'not read' : missingRows(wanted);
  } catch (error) {
    failed.rows = error.message.slice(0, 200);
  }
  failedChecks.push(failed);
  return false;
}

const inodeAtPath = () => fs.statSync(store, { throwIfNoEntry: false })?.ino;

/** After a sync that resolved with the same file at the path from its start to its end. */
function syncedInPlace() {
  expected = { prompts: expected?.prompts, sessions: homeSessions };
}

/** Answers whether the sync resolved. */
async function timedSync() {
  const started = Date.now();
  try {
    await zarvick.sync({ dbPath: store });
    note('sync', 'stored', Date.now() - started);
    return true;
  } catch (error) {
    note('sync', outcomeOf(error), Date.now() - started);
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const pick = (list) => list[Math.floor(Math.random() * list.length)];

await learnHome();
renameOver('a');
const workers = [
  ...Array.from({ length: READERS }, () => startWorker('reader')),
  ...Array.from({ length: PAGERS }, () => startWorker('pager')),
];
const actions = { renames: 0, deletes: 0, 'in-place copies': 0, syncs: 0 };
const ends = Date.now() + seconds * 1000;
while (Date.now() < ends) {
  // A sync, with the store renamed over or deleted under it at some moment, or not at all.
  const fileBefore = inodeAtPath();
  const syncing = timedSync();
  actions.syncs += 1;
  await sleep(Math.random() * 300);
  const during = pick(process.env.ZARVICK_SOAK_DURING?.split(',') ?? ['rename', 'rename', 'delete', 'none']);
  if (during === 'rename') renameOver(pick(['a', 'b']));
  if (during === 'delete') remove();
  if (during !== 'none') actions[during === 'rename' ? 'renames' : 'deletes'] += 1;
  if ((await syncing) && during === 'none' && fileBefore !== undefined && inodeAtPath() === fileBefore) syncedInPlace();
  else if (during !== 'none') expected = null;
  // A call on the path lets go of the earlier file, whose log another process would read until then; then what any
  // process finds at the path is intact.
  await zarvick.recent({ dbPath: store, limit: 1 }).catch(() => {});
  await checkStore(copiedOver ? 'after an in-place copy' : 'after a sync');
  for (let step = 0; step < 3; step += 1) {
    await sleep(Math.random() * 200);
    const action = pick(process.env.ZARVICK_SOAK_ACTIONS?.split(',') ?? ['rename', 'rename', 'delete', 'copy']);
    if (action === 'rename') renameOver(pick(['a', 'b']));
    if (action === 'delete') remove();
    if (action === 'copy') copyInPlace(pick(['a', 'b']));
    actions[{ rename: 'renames', delete: 'deletes', copy: 'in-place copies' }[action]] += 1;
  }
  if (!fs.existsSync(store)) renameOver(pick(['a', 'b']));
}

for (const { worker } of workers) worker.postMessage('stop');
let mixed = 0;
let mixedAcrossCopy = 0;
let endless = 0;
for (const { results } of workers) {
  for (const { kind, error, ms, labels, acrossCopy } of await results) {
    note(kind, error ? outcomeOf({ message: error }) : 'answered', ms);
    if (error === 'never ended') endless += 1;
    if (labels && labels.length > 1) acrossCopy ? (mixedAcrossCopy += 1) : (mixed += 1);
  }
}
const finalFile = inodeAtPath();
if ((await timedSync()) && inodeAtPath() === finalFile) syncedInPlace();
await zarvick.recent({ dbPath: store, limit: 1 }).catch(() => {});
await checkStore('final');

/** Another process that holds a read of the store at the path, until the answer resolves. */
async function holdRead() {
  const reader = spawn('sqlite3', [store], { env: { PATH: process.env.PATH }, stdio: ['pipe', 'pipe', 'inherit'] });
  const closed = new Promise((resolve) => reader.on('close', resolve));
  reader.stdin.write(".output /dev/null\nBEGIN; SELECT count(*) FROM sqlite_master;\n.output\nSELECT 'ready';\n");
  await new Promise((resolve) => reader.stdout.once('data', resolve));
  return async () => {
    reader.stdin.end();
    await closed;
  };
}

/**
 * Four loops that read the catalog until the answer resolves, counting in `tallies` the reads that began after
 * `renamed()` became true and answered a session: the stores renamed in hold none, so those read the earlier file.
 */
function readCatalog(tallies, renamed) {
  let reading = true;
  const readLoop = async () => {
    while (reading) {
      const started = renamed();
      try {
        const sessions = await zarvick.listSessionCatalog({ dbPath: store, limit: 1 });
        tallies[started && sessions.length > 0 ? 'earlier rows' : 'answered its own'] += 1;
      } catch (error) {
        tallies[/log there still holds/.test(error.message) ? 'failed by name' : 'failed otherwise'] += 1;
      }
      await sleep(20);
    }
  };
  const reads = Array.from({ length: 4 }, readLoop);
  return async () => {
    reading = false;
    await Promise.all(reads);
  };
}

/** A second after the rename the reader closes, and a second later the reads end; then the store is checked. */
async function endRound(tallies, letGo, stopReading, phase) {
  await sleep(1000);
  await letGo();
  await sleep(1000);
  await stopReading();
  await zarvick.recent({ dbPath: store, limit: 1 }).catch(() => {});
  if (!(await checkStore(phase))) tallies['damaged stores'] += 1;
  tallies.rounds += 1;
}

const tallyOfReads = () => ({
  rounds: 0,
  'damaged stores': 0,
  'earlier rows': 0,
  'answered its own': 0,
  'failed by name': 0,
  'failed otherwise': 0,
});

// Another process holds a read of the store at the path from before a sync until the sync has ended, and a store is
// renamed over the path as the sync writes: the sync cannot empty the earlier file's log, which then stays beside the
// path until that process closes. Four loops read the catalog all along.
const held = tallyOfReads();
async function heldRound() {
  renameOver('a');
  const letGo = await holdRead();
  let renamedAt = Infinity;
  const stopReading = readCatalog(held, () => Date.now() > renamedAt);
  const syncing = timedSync();
  for (let waited = 0; waited < 2000 && !(fs.statSync(`${store}-wal`, { throwIfNoEntry: false })?.size > 0); ) {
    waited += 1;
    await sleep(1);
  }
  renamedAt = Date.now();
  renameOver('b');
  await syncing;
  await endRound(held, letGo, stopReading, 'held round');
}

// The same between two syncs: another process's read outlives a sync that stores new lines, which so leaves its frames
// in the log, and a store is renamed over the path after the sync has resolved.
const between = tallyOfReads();
let turns = 4;
async function betweenRound() {
  renameOver('a');
  await timedSync();
  const letGo = await holdRead();
  turns += 2;
  for (let number = 0; number < 40; number += 1) {
    const chat = transcript(`soak-${number}`);
    for (let turn = 0; turn < turns; turn += 1) chat.user(`question ${turn} ${'word '.repeat(60)}`).assistant('answer');
    chat.write(box);
  }
  await learnHome();
  await timedSync();
  let renamed = false;
  const stopReading = readCatalog(between, () => renamed);
  await sleep(200);
  renameOver('b');
  renamed = true;
  await endRound(between, letGo, stopReading, 'between round');
}
for (let round = 0; round < Number(process.env.ZARVICK_SOAK_HELD ?? 0); round += 1) await heldRound();
for (let round = 0; round < Number(process.env.ZARVICK_SOAK_BETWEEN ?? 0); round += 1) await betweenRound();

/** One check that failed, on a few lines: its answer and how it ended, then what lay beside the store. */
function describeFailure({ phase, at, answer, logged, beside, checks, passedAfterMs, lastAnswer, rows }) {
  const ended =
    passedAfterMs === null
      ? `still failing after ${CHECK_RETRY_MS} ms (${checks} checks): ${lastAnswer}`
      : `ok after ${passedAfterMs} ms (${checks} checks); rows: ${rows}`;
  const lines = [
    `${phase}, at ${new Date(at).toISOString().slice(11, 23)}: ${answer.replaceAll('\n', ' | ')}; ${ended}`,
  ];
  for (const line of logged) lines.push(`    sqlite log: ${line.slice(0, 160)}`);
  const { index, log } = beside;
  const header = !index
    ? 'none'
    : index.frames === undefined
      ? `${index.bytes} bytes`
      : `${index.bytes} bytes, frames ${index.frames}, pages ${index.pages}, salts ${index.salts.join(' ')}, ` +
        `backfilled ${index.backfilled}, read marks ${index.readMarks.join(' ')}, change ${index.change}, ` +
        `copies ${index.copiesAgree ? 'agree' : 'differ'}`;
  lines.push(`    file ${beside.file} of ${beside.pages} pages; -shm ${beside.indexInode}: ${header}`);
  const logText = !log
    ? 'none'
    : log.magic === undefined
      ? `${log.bytes} bytes`
      : `${log.bytes} bytes, ${log.frames} frames of ${log.pageSize} bytes, checkpoint ${log.checkpoints}, ` +
        `salts ${log.salts.join(' ')}`;
  lines.push(`    log ${beside.logInode}: ${logText}; note: ${beside.note ?? 'none'}`);
  lines.push(`    locks on -shm: ${beside.locks?.length ? beside.locks.join(', ') : 'none'}`);
  if (beside.unreadable) lines.push(`    not inspected: ${beside.unreadable}`);
  return lines.join('\n');
}

console.log(`${seconds} s: ${JSON.stringify(actions)}`);
for (const [kind, { outcomes, longestMs }] of Object.entries(tally)) {
  console.log(`${kind}: longest ${longestMs} ms; ${JSON.stringify(outcomes)}`);
}
console.log(
  `stores checked after a sync: ${integrity.checked}, malformed: ${integrity.malformed.length}, ` +
    `unreadable: ${integrity.unreadable.length}; malformed after an in-place copy: ${integrity.afterCopy}`,
);
for (const failed of failedChecks) console.log(`  ${describeFailure(failed)}`);
console.log(`answers that mix two stores: ${mixed}; of snapshots open across an in-place copy: ${mixedAcrossCopy}`);
console.log(`exports that never end: ${endless}`);
if (held.rounds > 0) console.log(`reads beside another process's reader of the earlier file: ${JSON.stringify(held)}`);
if (between.rounds > 0) {
  console.log(`reads after a rename between syncs, beside such a reader: ${JSON.stringify(between)}`);
}
const earlierRows = held['earlier rows'] + between['earlier rows'];
process.exit(integrity.malformed.length === 0 && mixed === 0 && endless === 0 && earlierRows === 0 ? 0 : 1);
